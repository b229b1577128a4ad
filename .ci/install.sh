#!/usr/bin/env bash
# Installs the Debian packages named that are not installed yet; nothing happens when all are.
#   .ci/install.sh [--i386] PACKAGE...
# --i386 adds the i386 architecture first when dpkg lacks it (wine32 is an i386 package).
# Every apt call waits up to CI_APT_LOCK_TIMEOUT seconds (default 600) for a lock held by another
# apt instead of failing at once. The package lists are updated at most once per run: .ci/run
# exports CI_APT_STAMP, a file this script marks after the update; without it, once per call.
set -euo pipefail

i386=0
if [ "${1:-}" = --i386 ]; then
  i386=1
  shift
fi

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "$@"; do
  installed "$package" || missing+=("$package")
done
if [ $i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  [ -z "${CI_APT_STAMP:-}" ] || rm -f "$CI_APT_STAMP" # the lists lack the new architecture
fi
[ ${#missing[@]} -gt 0 ] || exit 0

apt=(apt-get -o "DPkg::Lock::Timeout=${CI_APT_LOCK_TIMEOUT:-600}" -qq)
if [ -z "${CI_APT_STAMP:-}" ] || [ ! -s "$CI_APT_STAMP" ]; then
  echo "install: updating the package lists"
  "${apt[@]}" update
  [ -z "${CI_APT_STAMP:-}" ] || date +%s >"$CI_APT_STAMP"
fi
echo "install: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y "${missing[@]}"
