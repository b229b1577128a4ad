"""python3 -m tessaly_packaging ROOT: the packages of a server root, one line each (id, state,
display name, native folder, separated by tabs). Exit code 1 when the root is missing or a call
of the library fails."""
from __future__ import annotations

import sys
from typing import List, Optional

from . import PackagingError, Server


def main(argv: Optional[List[str]] = None) -> int:
    arguments = sys.argv[1:] if argv is None else argv
    if len(arguments) != 1:
        print("usage: python3 -m tessaly_packaging ROOT", file=sys.stderr)
        return 2
    try:
        with Server(arguments[0]) as server:
            for package in server.packages():
                with package:
                    print("\t".join([package.id, package.state.name.lower().replace("_", " "),
                                     package.display_name, package.path]))
    except (OSError, PackagingError) as error:
        print("tessaly_packaging: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
