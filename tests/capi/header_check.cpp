// The C interface's header alone in a C++ translation unit (-pedantic, warnings as errors).
#include "packaging/packaging_c.h"

int ty_header_check_cxx();
int ty_header_check_cxx() {
    ty_status (*open)(const char*, ty_package**) = ty_package_open;
    static_assert(sizeof(ty_utf16) == 2, "UTF-16 code units");
    return open != nullptr ? TY_OK : TY_FAILED;
}
