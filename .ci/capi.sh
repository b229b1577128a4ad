#!/usr/bin/env bash
# The C interface from outside:
# - the Python module tessaly_packaging: installed with pip (Debian's setuptools, no index) into a
#   fresh virtual environment, its tests run there with Debian's pytest against the linux build's
#   libpackaging.so, then it and examples/python/list_packages.py list a copy of the example
#   server;
# - the README's C and C++ examples, built against an installed copy and run.
# (The C tests themselves run with the linux and windows presets.) Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3 # Debian's, with its pytest and setuptools
bash .ci/install.sh python3 python3-pytest python3-venv python3-setuptools
# The library's folder in the build tree is the one it installs into (lib/ or lib/<multiarch>).
[ -f build/linux/CMakeCache.txt ] || bash .ci/build.sh linux
library=build/linux/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/linux/CMakeCache.txt)/libpackaging.so
[ -f "$library" ] || bash .ci/build.sh linux
export TESSALY_PACKAGING_LIBRARY=$PWD/$library

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R examples/server "$work/server"
status=0
tab=$'\t'

cp -R python "$work/python-source" # pip builds in the source folder
"$python" -m venv --system-site-packages "$work/venv"
if "$work/venv/bin/pip" install -q --no-build-isolation --no-index "$work/python-source"; then
  echo "ok: pip install of the Python module into a fresh virtual environment"
else
  echo "FAILED: pip install of the Python module" >&2
  status=1
fi
# From outside the source folder, so that the tests import the installed module.
if (cd "$work" && "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests"); then
  echo "ok: the Python module's tests, against the installed module"
else
  echo "FAILED: the Python module's tests" >&2
  status=1
fi
listed=$(cd "$work" && "$work/venv/bin/python" -m tessaly_packaging "$work/server" | cut -f1,2) || true
if [ "$listed" = "$(printf '%s\n' "orvane/core${tab}active" "orvane/generic${tab}active" \
      "sample/draft${tab}not installed" "sample/gallery${tab}not installed" \
      "sample/reports${tab}not installed")" ]; then
  echo "ok: python -m tessaly_packaging from the virtual environment lists the example server"
else
  echo "FAILED: python -m tessaly_packaging listed:" >&2
  printf '%s\n' "$listed" >&2
  status=1
fi
"$work/venv/bin/python" examples/python/list_packages.py --root "$work/server" \
  >"$work/out.txt" 2>"$work/err.txt" || status=1

root=$work/server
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
expect "  web${tab}gallery${tab}ROOT/apps/sample/gallery/htdocs${tab}browsable|"
expect "  data${tab}data${tab}ROOT/apps/sample/gallery/shared${tab}"
expect "  require${tab}sample/reports${tab}${tab}"
echo "python example: $(grep -c '^  ' "$work/out.txt") settings listed, $(grep -c . "$work/err.txt" || true) warnings"

# The README's C example (C99, -pedantic) and C++ example, built against an installed copy
# (pkg-config) and run on the copy of the example server.
cmake --install build/linux --prefix "$work/prefix" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name packaging.pc -print -quit)")
export PKG_CONFIG_PATH
# readme_example LABEL SECTION FENCE PACKAGE EXPECTED COMPILER FLAGS...: builds the first FENCE
# block below the README heading SECTION against the installed copy, runs it on the copy of the
# example server for PACKAGE and compares its "data folder:" lines with EXPECTED (the library
# also prints each event command it runs); the package must be active afterwards.
readme_example() {
  local label=$1 section=$2 fence=$3 package=$4 expected=$5 compiler=$6 out
  shift 6
  awk -v section="## $section" -v fence='```'"$fence" \
    '$0==section{s=1} s&&$0==fence{f=1;next} f&&/^```$/{exit} f' README.md >"$work/demo.$fence"
  # shellcheck disable=SC2046 # the flags are meant to split into words
  if "$compiler" "$@" -Wall -Wextra -Werror -o "$work/demo-$fence" "$work/demo.$fence" \
       $(pkg-config --cflags --libs packaging) -Wl,-rpath,"$(pkg-config --variable=libdir packaging)" &&
     out=$("$work/demo-$fence" "$work/server" "$package" 2>&1) &&
     [ "$(grep '^data folder: ' <<<"$out")" = "$expected" ] &&
     [ -f "$work/server/apps/$package/.active" ]; then
    echo "ok: the README's $label example, built against the installed library"
  else
    echo "FAILED: the README's $label example printed:" >&2
    printf '%s\n' "${out:-}" >&2
    status=1
  fi
}
library_root=$(printf '%s' "$work/server" | tr / '\\')
# The C example lists the folders in the library's form, then activates the package; the C++
# one activates it first and lists the folders in native form.
readme_example C "C interface" c sample/reports "data folder: $library_root\apps\sample\reports\data" \
  cc -std=c99 -pedantic
readme_example C++ "Embedding the library" cpp sample/gallery \
  "$(printf '%s\n' "data folder: $work/server/apps/sample/gallery/data" \
    "data folder: $work/server/apps/sample/gallery/shared")" c++ -std=c++17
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
