#!/usr/bin/env bash
# The C interface from Python: runs examples/python/list_packages.py through ctypes against the
# linux build's libpackaging.so on a copy of the example server, and checks what it lists.
# (The C tests themselves run with the linux and windows presets.) Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v python3 >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3
}
library=build/linux/lib/libpackaging.so
if [ ! -f "$library" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "$(nproc)" --target packaging
fi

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
[ $status -eq 0 ] && echo "capi: python example passed" || echo "capi: python example failed"
exit $status
