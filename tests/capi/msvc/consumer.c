/* A program built the way Microsoft's tools build one (clang for i686-pc-windows-msvc, lld-link
 * against packaging.lib), with no C runtime: only the C interface and kernel32. It checks the
 * loaded library's ABI, lists the packages of the server root TESSALY_ROOT names and prints the
 * display name of each. Exit code 0 when everything answered. */
#include "packaging/packaging_c.h"

typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void put(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size])
        ++size;
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static int run(void) {
    int32_t abi = 0, major = 0, minor = 0, patch = 0, count = 0;
    const char* version = 0;
    ty_iterator* iterator = 0;
    ty_package* package = 0;

    if (ty_abi_version(&abi) != TY_OK || abi != TY_ABI_VERSION)
        return 2;
    if (ty_version(&major, &minor, &patch, &version) != TY_OK || major != TY_VERSION_MAJOR)
        return 3;
    put("packaging ");
    put(version);
    put("\n");
    if (ty_iterator_open(TY_ALL_PACKAGES, &iterator) != TY_OK)
        return 4;
    while (ty_iterator_next(iterator, &package) == TY_OK && package) {
        ty_text *id = 0, *name = 0;
        const char *idText = 0, *nameText = 0;
        if (ty_package_id(package, &id) == TY_OK && ty_text_utf8(id, &idText) == TY_OK &&
            ty_package_display_name(package, &name, 0) == TY_OK &&
            ty_text_utf8(name, &nameText) == TY_OK) {
            put(idText);
            put(": ");
            put(nameText);
            put("\n");
            ++count;
        }
        ty_text_free(id);
        ty_text_free(name);
        ty_package_close(package);
    }
    ty_iterator_close(iterator);
    /* A closed handle is refused, not used. */
    if (ty_iterator_close(iterator) != TY_INVALID_ARGUMENT)
        return 5;
    return count > 0 ? 0 : 6;
}

void __cdecl start(void) {
    ExitProcess((unsigned int)run());
}
