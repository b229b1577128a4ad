#!/usr/bin/env bash
# The C interface from outside: runs examples/python/list_packages.py through ctypes against the
# linux build's libpackaging.so on a copy of the example server and checks what it lists, then
# builds the README's C example against an installed copy and runs it. (The C tests themselves
# run with the linux and windows presets.) Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v python3 >/dev/null || bash .ci/install.sh python3
# The library's folder in the build tree is the one it installs into (lib/ or lib/<multiarch>).
[ -f build/linux/CMakeCache.txt ] || bash .ci/build.sh linux
library=build/linux/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/linux/CMakeCache.txt)/libpackaging.so
[ -f "$library" ] || bash .ci/build.sh linux

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R examples/server "$work/server"
python3 examples/python/list_packages.py --library "$library" --root "$work/server" \
  >"$work/out.txt" 2>"$work/err.txt"

root=$(printf '%s' "$work/server" | tr / '\\')
tab=$'\t'
status=0
expect() { # a line the listing must hold, ROOT standing for the server root
  local line=${1//ROOT/$root}
  if grep -qxF -- "$line" "$work/out.txt"; then
    echo "ok: $1"
  else
    echo "FAILED: missing line: $1" >&2
    status=1
  fi
}
expected_packages="orvane/core (active): Orvane/Core
orvane/generic (active): Orvane/Generic
sample/draft (not installed): Sample Labs/Draft
sample/gallery (not installed): Sample Labs/Gallery
sample/reports (not installed): Sample Labs/Reports"
if [ "$(grep -v '^  ' "$work/out.txt")" = "$expected_packages" ]; then
  echo "ok: the five packages, their states and display names"
else
  echo "FAILED: the packages listed differ:" >&2
  grep -v '^  ' "$work/out.txt" >&2
  status=1
fi
expect "  version${tab}version${tab}5.2.1${tab}"
expect "  global${tab}Colour${tab}teal${tab}"
expect "  web${tab}gallery${tab}ROOT\\apps\\sample\\gallery\\htdocs${tab}browsable|"
expect "  data${tab}data${tab}ROOT\\apps\\sample\\gallery\\shared${tab}"
expect "  require${tab}sample/reports${tab}${tab}"
echo "python example: $(grep -c '^  ' "$work/out.txt") settings listed, $(grep -c . "$work/err.txt" || true) warnings"

# The README's C example, built as C99 with -pedantic against an installed copy (pkg-config),
# run on the copy of the example server: it lists the data folders and activates the package.
cmake --install build/linux --prefix "$work/prefix" >/dev/null
awk '/^## C interface/{s=1} s&&/^```c$/{f=1;next} f&&/^```$/{exit} f' README.md >"$work/demo.c"
PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name packaging.pc -print -quit)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are meant to split into words
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/demo" "$work/demo.c" \
  $(pkg-config --cflags --libs packaging) -Wl,-rpath,"$(pkg-config --variable=libdir packaging)"
demo_out=$("$work/demo" "$work/server" sample/reports 2>&1) || {
  echo "FAILED: the README's C example failed:" >&2
  printf '%s\n' "$demo_out" >&2
  status=1
}
if grep -qxF "data folder: $root\apps\sample\reports\data" <<<"$demo_out" &&
   [ -f "$work/server/apps/sample/reports/.active" ]; then
  echo "ok: the README's C example, built against the installed library"
else
  echo "FAILED: the README's C example printed:" >&2
  printf '%s\n' "$demo_out" >&2
  status=1
fi
# The header as Microsoft's compiler reads it for 32-bit Windows (clang in its MSVC mode, syntax
# only): __cdecl, dllimport and wchar_t text, in C and in C++.
if command -v clang >/dev/null; then
  cat >"$work/msvc.c" <<'SOURCE'
#include "packaging/packaging_c.h"
static void TY_CALL onWarning(void* user, const char* text) { (void)user; (void)text; }
int useInterface(void);
int useInterface(void) {
    ty_warning_callback callback = onWarning;
    ty_package* package = 0;
    return ty_package_open_w(L"orvane/core", &package) + ty_set_warning_callback(callback, 0);
}
SOURCE
  if clang --target=i686-pc-windows-msvc -ffreestanding -fsyntax-only -std=c99 -Wall -Wextra \
       -pedantic -Werror -Iinclude "$work/msvc.c" &&
     clang --target=i686-pc-windows-msvc -ffreestanding -fsyntax-only -x c++ -std=c++14 -Wall \
       -Wextra -pedantic -Werror -Iinclude "$work/msvc.c"; then
    echo "ok: the header in the MSVC mode of clang, as C and C++"
  else
    echo "FAILED: the header in the MSVC mode of clang" >&2
    status=1
  fi
fi
[ $status -eq 0 ] && echo "capi: passed" || echo "capi: failed"
exit $status
