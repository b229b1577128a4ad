#!/usr/bin/env python3
"""Lists a server's packages and their settings with the tessaly_packaging module.

    python3 list_packages.py --root examples/server [--library build/linux/lib/x86_64-linux-gnu/libpackaging.so]

One line per package (id, installation state, display name), then one line per setting of
package.conf: keyword, name, value and options, separated by tabs; path values (data, web,
helpdoc...) in native form. Warnings of the library go to standard error. Exit code 0; 1
when the root is missing or a call of the library fails (its message on stderr).
"""
import argparse
import sys

import tessaly_packaging as tp

STATES = {tp.State.ACTIVE: "active", tp.State.EMBEDDED: "embedded",
          tp.State.NOT_INSTALLED: "not installed"}


def list_packages(server: tp.Server) -> None:
    for package in server.packages(tp.Selection.ALL):
        with package:
            print("%s (%s): %s" % (package.id, STATES[package.state], package.display_name))
            for keyword in tp.Keyword:
                if keyword is tp.Keyword.NONE:
                    continue
                for setting in package.settings(keyword):
                    print("  %s\t%s\t%s\t%s" % (keyword.name.lower(), setting.name,
                                                setting.value, setting.options))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the server root (holds apps)")
    parser.add_argument("--library", help="libpackaging.so or packaging.dll (default: installed)")
    options = parser.parse_args()
    try:
        with tp.Server(options.root, library=options.library) as server:
            server.set_warning_callback(lambda text: print("warning: " + text, file=sys.stderr))
            list_packages(server)
    except (OSError, tp.PackagingError) as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
