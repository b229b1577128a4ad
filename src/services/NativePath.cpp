// The exported conversion of library paths into the host's native form.
#include "packaging/packageutils.h"

#include "host/Frame.h"
#include "host/platform.h"
#include "model/Names.h"

namespace tessaly {
namespace packageutils {

BaseString NativePath(const WideChar* libraryPath) {
    return frame(names::UtilsClass, TY_WIDE("NativePath"),
                 [&] { return platform::nativePathText(libraryPath); });
}

} // namespace packageutils
} // namespace tessaly
