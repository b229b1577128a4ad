#include "model/PackageId.h"

namespace tessaly {

namespace {
bool isDotsAndBlanks(const WideChar* from, const WideChar* to) {
    for (const WideChar* p = from; p < to; ++p)
        if (*p != '.' && *p != ' ')
            return false;
    return true;
}
} // namespace

bool isConfinedPackageId(const WideChar* id) {
    if (!id || !*id || *id == '/')
        return false;
    const WideChar* part = id;
    for (const WideChar* p = id;; ++p) {
        const WideChar c = *p;
        if (c == 0 || c == '/') {
            if (p > part && isDotsAndBlanks(part, p))
                return false;
            if (c == 0)
                return true;
            part = p + 1;
        } else if (c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
}

} // namespace tessaly
