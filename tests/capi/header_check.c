/* The C interface's header alone in a C translation unit (built as C99, C11 and C17 with
 * -pedantic, warnings as errors). */
#include "packaging/packaging_c.h"

int ty_header_check_c(void);
int ty_header_check_c(void) {
    ty_status (*open)(const char*, ty_package**) = ty_package_open;
    return open != 0 && sizeof(ty_utf16) == 2 ? TY_OK : TY_FAILED;
}

/* The header's version is the project's (the build passes the project's numbers). */
#if TY_VERSION_MAJOR != TY_EXPECT_MAJOR || TY_VERSION_MINOR != TY_EXPECT_MINOR ||                  \
    TY_VERSION_PATCH != TY_EXPECT_PATCH
#error "packaging_c.h's TY_VERSION_* differ from the project version in CMakeLists.txt"
#endif
#if TY_VERSION != TY_EXPECT_MAJOR * 10000 + TY_EXPECT_MINOR * 100 + TY_EXPECT_PATCH
#error "TY_VERSION does not combine the three numbers"
#endif
