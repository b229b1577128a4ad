#!/usr/bin/env python3
"""Lists a server's packages and their settings through the packaging library's C interface.

    python3 list_packages.py --library build/linux/lib/x86_64-linux-gnu/libpackaging.so --root examples/server

(build/linux/lib/libpackaging.so where the library folder has no multiarch part.)

One line per package (id, installation state, display name), then one line per setting of
package.conf: keyword, name, value and options, separated by tabs. Warnings of the library go
to standard error. Exit code 0; 1 when a call of the library fails (its message on stderr).
"""
import argparse
import ctypes
import sys

TY_OK = 0
TY_ALL_PACKAGES = 7
KEYWORDS = ["name", "vendor", "version", "require", "xml", "perl", "java", "vbscript",
            "runprogram", "setenv", "appendenv", "prependenv", "global", "data", "web",
            "helpdoc", "oninstall", "onuninstall", "tessalyscript"]  # numbers 1 to 19


class LibraryError(Exception):
    pass


class Packaging:
    """The few calls this program needs, with their C types."""

    def __init__(self, path):
        # CDLL: the interface uses the C calling convention on every host.
        self.lib = ctypes.CDLL(path)
        c_int32_p = ctypes.POINTER(ctypes.c_int32)
        c_char_pp = ctypes.POINTER(ctypes.c_char_p)
        handle_p = ctypes.POINTER(ctypes.c_void_p)
        signatures = {
            "ty_last_error": [handle_p],
            "ty_list_count": [ctypes.c_void_p, c_int32_p],
            "ty_list_item": [ctypes.c_void_p, ctypes.c_int32, c_char_pp],
            "ty_list_free": [ctypes.c_void_p],
            "ty_text_utf8": [ctypes.c_void_p, c_char_pp],
            "ty_text_free": [ctypes.c_void_p],
            "ty_records_count": [ctypes.c_void_p, c_int32_p],
            "ty_records_item": [ctypes.c_void_p, ctypes.c_int32, c_char_pp, c_char_pp, c_char_pp],
            "ty_records_free": [ctypes.c_void_p],
            "ty_set_directory": [ctypes.c_int32, ctypes.c_char_p],
            "ty_set_warning_callback": [ctypes.c_void_p, ctypes.c_void_p],
            "ty_iterator_open": [ctypes.c_int32, handle_p],
            "ty_iterator_next": [ctypes.c_void_p, handle_p],
            "ty_iterator_close": [ctypes.c_void_p],
            "ty_package_close": [ctypes.c_void_p],
            "ty_package_id": [ctypes.c_void_p, handle_p],
            "ty_package_display_name": [ctypes.c_void_p, handle_p, c_int32_p],
            "ty_package_is_activated": [ctypes.c_void_p, c_int32_p],
            "ty_package_is_embedded": [ctypes.c_void_p, c_int32_p],
            "ty_package_settings": [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, handle_p],
        }
        for name, arguments in signatures.items():
            function = getattr(self.lib, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int32

    def call(self, name, *arguments):
        status = getattr(self.lib, name)(*arguments)
        if status != TY_OK:
            raise LibraryError("%s failed (status %d):\n%s" % (name, status, self.last_error()))

    def last_error(self):
        lines = ctypes.c_void_p()
        if self.lib.ty_last_error(ctypes.byref(lines)) != TY_OK:
            return "(no message)"
        try:
            return "\n".join(self.list_items(lines))
        finally:
            self.lib.ty_list_free(lines)

    def list_items(self, handle):
        count = ctypes.c_int32()
        self.call("ty_list_count", handle, ctypes.byref(count))
        items = []
        for i in range(count.value):
            item = ctypes.c_char_p()
            self.call("ty_list_item", handle, i, ctypes.byref(item))
            items.append(item.value.decode("utf-8"))
        return items

    def text(self, name, *arguments, more=()):
        """Calls a function whose argument after arguments receives a ty_text (more follow it);
        returns its UTF-8 text."""
        handle = ctypes.c_void_p()
        self.call(name, *arguments, ctypes.byref(handle), *more)
        try:
            utf8 = ctypes.c_char_p()
            self.call("ty_text_utf8", handle, ctypes.byref(utf8))
            return utf8.value.decode("utf-8")
        finally:
            self.lib.ty_text_free(handle)

    def flag(self, name, package):
        value = ctypes.c_int32()
        self.call(name, package, ctypes.byref(value))
        return value.value != 0

    def settings(self, package, keyword):
        records = ctypes.c_void_p()
        self.call("ty_package_settings", package, keyword, 0, ctypes.byref(records))
        try:
            count = ctypes.c_int32()
            self.call("ty_records_count", records, ctypes.byref(count))
            result = []
            for i in range(count.value):
                fields = [ctypes.c_char_p() for _ in range(3)]
                self.call("ty_records_item", records, i, *[ctypes.byref(f) for f in fields])
                result.append([f.value.decode("utf-8") for f in fields])
            return result
        finally:
            self.lib.ty_records_free(records)

    def packages(self):
        """Handles on every package, in the order of the package walk (the caller closes them)."""
        iterator = ctypes.c_void_p()
        self.call("ty_iterator_open", TY_ALL_PACKAGES, ctypes.byref(iterator))
        try:
            while True:
                package = ctypes.c_void_p()
                self.call("ty_iterator_next", iterator, ctypes.byref(package))
                if not package:
                    return
                yield package
        finally:
            self.lib.ty_iterator_close(iterator)


WARNING_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


@WARNING_CALLBACK
def on_warning(_user, text):
    print("warning: " + text.decode("utf-8").rstrip("\r\n"), file=sys.stderr)


def state_of(library, package):
    if library.flag("ty_package_is_activated", package):
        return "active"
    if library.flag("ty_package_is_embedded", package):
        return "embedded"
    return "not installed"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, help="libpackaging.so or packaging.dll")
    parser.add_argument("--root", required=True, help="the server root (holds apps)")
    options = parser.parse_args()

    library = Packaging(options.library)
    try:
        library.call("ty_set_directory", 0, options.root.encode("utf-8"))
        library.call("ty_set_warning_callback", ctypes.cast(on_warning, ctypes.c_void_p), None)
        for package in library.packages():
            try:
                package_id = library.text("ty_package_id", package)
                display = library.text("ty_package_display_name", package, more=(None,))
                print("%s (%s): %s" % (package_id, state_of(library, package), display))
                for number, keyword in enumerate(KEYWORDS, start=1):
                    for name, value, settings_options in library.settings(package, number):
                        print("  %s\t%s\t%s\t%s" % (keyword, name, value, settings_options))
            finally:
                library.lib.ty_package_close(package)
    except LibraryError as error:
        print(error, file=sys.stderr)
        return 1
    finally:
        library.lib.ty_set_warning_callback(None, None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
