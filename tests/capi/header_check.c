/* The C interface's header alone in a C translation unit (built as C99, C11 and C17 with
 * -pedantic, warnings as errors). */
#include "packaging/packaging_c.h"

int ty_header_check_c(void);
int ty_header_check_c(void) {
    ty_status (*open)(const char*, ty_package**) = ty_package_open;
    return open != 0 && sizeof(ty_utf16) == 2 ? TY_OK : TY_FAILED;
}
