#!/usr/bin/env bash
# A short tour of tessaly-pkg on a temporary copy of examples/server. Builds the tool first (in
# build/demo, without the tests); the checked-in example server is never changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# TESSALY_PKG names a tool built already (CI passes its release build); else the tour builds one.
if [ -n "${TESSALY_PKG:-}" ]; then
  tool=$(cd "$(dirname "$TESSALY_PKG")" && pwd)/$(basename "$TESSALY_PKG")
else
  # What the build needs; installed with apt-get when it is missing and we may install.
  missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v c++ >/dev/null || missing+=(g++)
  command -v ninja >/dev/null || missing+=(ninja-build)
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
      echo "demo: installing ${missing[*]}"
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    elif ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
      echo "demo: ${missing[*]} missing (Debian: apt-get install cmake g++ ninja-build)" >&2
      exit 1
    fi
  fi

  build=build/demo
  generator=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  echo "demo: building tessaly-pkg in $build"
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPACKAGING_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaly-pkg -j "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)" \
    >/dev/null
  tool="$PWD/$build/bin/tessaly-pkg"
fi

server=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-demo.XXXXXX")
trap 'rm -rf "$server"' EXIT
cp -R examples/server/. "$server"
echo "demo: server root $server (a copy of examples/server)"

# Shows a command, runs it, and shows its exit code when that is not 0.
run() {
  printf '\n$ tessaly-pkg %s\n' "$*"
  local code=0
  "$tool" --root "$server" "$@" || code=$?
  if [ $code -ne 0 ]; then echo "(exit code $code)"; fi
}
show() {
  printf '\n$ cat %s\n' "$1"
  cat "$server/$1"
}

run list --state all
run list
run info sample/gallery
run settings sample/gallery web
run settings sample/gallery oninstall
run validate
run version
run activate sample/gallery # refused: it requires sample/reports, which is not installed
run activate sample/gallery --with-requires --dry-run
run activate sample/gallery --with-requires
run list
run info sample/gallery
show apps/pkgalias.conf
show apps/sample/gallery/logs/install.log
run data find images/index.txt
run data find readme.txt
run data find nothing/here.txt
run globals
run uninstall sample/reports # refused: sample/gallery requires it
run uninstall sample/gallery
run uninstall sample/reports
run list
run journal
run audit
show apps/sample/gallery/logs/uninstall.log
echo
echo "demo: done; the temporary server root is removed"
