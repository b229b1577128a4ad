#!/usr/bin/env bash
# Installs the linux-release build (built when missing) into a temporary prefix, then builds the example consumer
# against that installed copy twice, with find_package and with pkg-config, and runs both on a
# copy of the example server. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log() { printf '\n=== %s\n' "$*"; }

log "consumer: install linux-release into a temporary prefix"
bash .ci/build.sh linux-release # the build of the linux-release stage, when it ran
cmake --install build/linux-release --prefix "$work/prefix" >/dev/null

pc=$(find "$work/prefix" -name packaging.pc -print -quit)
[ -n "$pc" ] || { echo "packaging.pc was not installed" >&2; exit 1; }
[ -x "$work/prefix/bin/tessaly-pkg" ] || { echo "tessaly-pkg was not installed" >&2; exit 1; }

log "consumer: find_package(packaging CONFIG)"
cmake -S examples/consumer -B "$work/with-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/with-cmake"

log "consumer: pkg-config"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir packaging)
# shellcheck disable=SC2046 # the flags are meant to split into words
c++ -std=c++17 -o "$work/with-pkg-config" examples/consumer/main.cpp \
  $(pkg-config --cflags --libs packaging) -Wl,-rpath,"$libdir"

log "consumer: run both, and the installed tool, on a copy of the example server"
cp -R examples/server "$work/server"
expected=$(printf '%s\n' "sample/gallery: Sample Labs/Gallery, not installed" \
  "data folder: $(printf '%s' "$work/server/apps/sample/gallery/data" | tr / '\\')" \
  "data folder: $(printf '%s' "$work/server/apps/sample/gallery/shared" | tr / '\\')" \
  "active: orvane/core" "active: orvane/generic")
status=0
for program in "$work/with-cmake/consumer" "$work/with-pkg-config"; do
  actual=$("$program" "$work/server" sample/gallery)
  if [ "$actual" = "$expected" ]; then
    echo "ok: $program"
  else
    echo "FAILED: $program printed:" >&2
    printf '%s\n' "$actual" >&2
    echo "expected:" >&2
    printf '%s\n' "$expected" >&2
    status=1
  fi
done
version=$("$work/prefix/bin/tessaly-pkg" --root "$work/server" version)
if [ "$version" = "5.2.1" ]; then
  echo "ok: installed tessaly-pkg"
else
  echo "FAILED: installed tessaly-pkg printed: $version" >&2
  status=1
fi
[ $status -eq 0 ] && echo "consumer: 3 passed, 0 failed" || echo "consumer: failed"
exit $status
