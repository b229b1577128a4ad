#!/usr/bin/env bash
# The packages as a machine installs them:
# - Debian packages made with CPack from the linux-release build: installed with apt-get, the
#   example consumer built against the installed files (find_package and pkg-config), the
#   installed Python module and tool run on a copy of examples/server (JSON, the requirement graph rendered by
#   Graphviz, the manual page, completion); then the packages are removed again.
# - The Windows zip made from the windows-release build: unpacked and its contents checked, the
#   consumer cross-built against it with MinGW, a C program built for the MSVC target (clang,
#   lld-link, packaging.lib), both run under Wine with the tool from the zip.
# Exits non-zero on any failure. Run after the windows build (.ci/run keeps a wineserver).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

log() { printf '\n=== %s\n' "$*"; }
passed=0
failed=0
check() { # check LABEL COMMAND...: counts and reports one check
  local label=$1
  shift
  if "$@"; then
    echo "ok: $label"
    passed=$((passed + 1))
  else
    echo "FAILED: $label" >&2
    failed=$((failed + 1))
  fi
}

need=()
command -v dot >/dev/null || need+=(graphviz)
command -v groff >/dev/null || need+=(groff)
command -v man >/dev/null || need+=(man-db)
command -v jq >/dev/null || need+=(jq)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v unzip >/dev/null || need+=(unzip)
command -v lintian >/dev/null || need+=(lintian)
command -v file >/dev/null || need+=(file)
command -v hardening-check >/dev/null || need+=(devscripts)
command -v llvm-dlltool >/dev/null || need+=(llvm)
command -v lld-link >/dev/null || need+=(lld)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
[ ${#need[@]} -eq 0 ] || bash .ci/install.sh "${need[@]}"
# Installing and removing the packages made here waits for apt's lock as .ci/install.sh does.
apt=(apt-get -o "DPkg::Lock::Timeout=${CI_APT_LOCK_TIMEOUT:-600}" -y -qq)

work=$(mktemp -d)
debs=(libpackaging1 libpackaging-dev tessaly-pkg python3-tessaly-packaging)
installed_here=0 # packages that were there before the stage are not ours to remove
cleanup() {
  if [ $installed_here -eq 1 ]; then
    # Those still installed: apt refuses the whole purge when it names a package it no longer knows.
    mapfile -t left < <(dpkg-query -W -f '${Package} ${db:Status-Abbrev}\n' "${debs[@]}" 2>/dev/null | awk '$2 ~ /^.i/ {print $1}')
    [ ${#left[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge "${left[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the consumer prints for sample/gallery of a copy of the example server.
expected_consumer() { # expected_consumer SERVER_IN_LIBRARY_FORM
  printf '%s\n' "sample/gallery: Sample Labs/Gallery, not installed" \
    "data folder: $1\\apps\\sample\\gallery\\data" \
    "data folder: $1\\apps\\sample\\gallery\\shared" \
    "active: orvane/core" "active: orvane/generic"
}
same_output() { # same_output EXPECTED COMMAND...
  local expected=$1 actual
  shift
  actual=$("$@" | tr -d '\r') || return 1
  [ "$actual" = "$expected" ] || { printf 'printed:\n%s\nexpected:\n%s\n' "$actual" "$expected"; false; }
}

# --- Debian packages ---------------------------------------------------------------------------
log "packages: Debian packages from linux-release"
bash .ci/build.sh linux-release # the build of the linux-release stage, when it ran
rm -rf build/linux-release/packages
(cd build/linux-release && cpack -G DEB >/dev/null)
mapfile -t files < <(ls build/linux-release/packages/*.deb)
mapfile -t debug_files < <(ls build/linux-release/packages/*.ddeb)
printf '%s\n' "${files[@]}" "${debug_files[@]}"
check "four packages: the library, its development files, the tool, the Python module" \
  [ ${#files[@]} -eq 4 ]
check "debug symbols of the library and the tool" [ ${#debug_files[@]} -eq 2 ]

# lintian, pedantic: no error and no warning; the information tags left are printed.
lintian --pedantic -I --fail-on error,warning "${files[@]}" "${debug_files[@]}" >"$work/lintian.txt" 2>&1 &&
  lintian_status=0 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
check "lintian --pedantic: no error, no warning" [ "$lintian_status" -eq 0 ]
library_deb=$(printf '%s\n' "${files[@]}" | grep '/libpackaging1_')
check "the library is Multi-Arch: same, in the multiarch folder" bash -c \
  "[ \"\$(dpkg-deb -f '$library_deb' Multi-Arch)\" = same ] &&
   dpkg-deb -c '$library_deb' | grep -q \"/usr/lib/\$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libpackaging.so.1\""
check "ldconfig through a trigger, no maintainer scripts" bash -c \
  "dpkg-deb --ctrl-tarfile '$library_deb' | tar -t | grep -qx './triggers' &&
   ! dpkg-deb --ctrl-tarfile '$library_deb' | tar -t | grep -qE 'post(inst|rm)$'"
check "every package names its dependencies (dpkg-shlibdeps ran)" bash -c \
  "for deb in ${files[*]}; do [ -n \"\$(dpkg-deb -f \$deb Depends)\" ] || exit 1; done"
# The tool has the library and the C++ runtime linked in (tools/CMakeLists.txt): it depends on
# neither package, and its program loads neither library.
tool_deb=$(printf '%s\n' "${files[@]}" | grep '/tessaly-pkg_')
check "the tool depends on neither libpackaging1 nor the shared C++ runtime" bash -c \
  "! dpkg-deb -f '$tool_deb' Depends | grep -qE 'libpackaging|libstdc\+\+|libgcc-s'"
# The hardening flags, as hardening-check reads them from the binaries. Not asked for: control
# flow protection (the C runtime's start files lack its note). Stack clash protection is built
# in; hardening-check calls it unknown where no frame needs probes.
mkdir -p "$work/unpacked"
for deb in "${files[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
check "hardening-check: the library" hardening-check --nocfprotection \
  "$work"/unpacked/usr/lib/*/libpackaging.so.1.*
check "hardening-check: the tool" hardening-check --nocfprotection \
  "$work/unpacked/usr/bin/tessaly-pkg"
check "the tool loads neither libpackaging.so nor the shared C++ runtime" bash -c \
  "readelf -d '$work/unpacked/usr/bin/tessaly-pkg' | grep -q '(NEEDED)' &&
   ! readelf -d '$work/unpacked/usr/bin/tessaly-pkg' | grep '(NEEDED)' | grep -qE 'libpackaging|libstdc\+\+|libgcc_s'"
# Without dpkg-shlibdeps cpack stops instead of writing packages with an empty Depends (the
# program hidden in a mount namespace of this check's own).
if command -v unshare >/dev/null && unshare --mount true 2>/dev/null; then
  check "cpack fails without dpkg-shlibdeps" bash -c \
    "! unshare --mount bash -c 'mount --bind /dev/null \"\$(command -v dpkg-shlibdeps)\" &&
       cd build/linux-release && cpack -G DEB -B \"$work/no-shlibdeps\"' >\"$work/no-shlibdeps.txt\" 2>&1 &&
     grep -q 'dpkg-shlibdeps not found' \"$work/no-shlibdeps.txt\""
fi
for deb in "${debs[@]}"; do
  if dpkg-query -W "$deb" >/dev/null 2>&1; then
    echo "$deb is installed already; the stage installs and removes its own" >&2
    exit 1
  fi
done
installed_here=1
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "${files[@]/#/$source_dir/}" >/dev/null
check "installed: ${debs[*]}" dpkg-query -W "${debs[@]}"
check "the library's package holds no headers" bash -c '! dpkg -L libpackaging1 | grep -q "\.h$"'
check "headers, CMake and pkg-config files in the development package" bash -c \
  'dpkg -L libpackaging-dev | grep -q "/usr/include/packaging/packaging.h" &&
   dpkg -L libpackaging-dev | grep -q "/cmake/packaging/packagingConfig.cmake" &&
   dpkg -L libpackaging-dev | grep -q "/pkgconfig/packaging.pc"'

cp -R examples/server "$work/server"
server_library_form=$(printf '%s' "$work/server" | tr / '\\')
log "packages: the consumer against the installed files"
cmake -S examples/consumer -B "$work/consumer-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
# shellcheck disable=SC2046 # the flags are meant to split into words
c++ -std=c++17 -o "$work/consumer-pkg-config" examples/consumer/main.cpp $(pkg-config --cflags --libs packaging)
expected=$(expected_consumer "$server_library_form")
check "consumer built with find_package" same_output "$expected" "$work/consumer-cmake/consumer" "$work/server" sample/gallery
check "consumer built with pkg-config" same_output "$expected" "$work/consumer-pkg-config" "$work/server" sample/gallery

log "packages: the installed Python module"
check "python3 -m tessaly_packaging lists the example server with the installed library" same_output \
  "$(printf '%s\n' "orvane/core	active	Orvane/Core	$work/server/apps/orvane/core" \
    "orvane/generic	active	Orvane/Generic	$work/server/apps/orvane/generic" \
    "sample/draft	not installed	Sample Labs/Draft	$work/server/apps/sample/draft" \
    "sample/gallery	not installed	Sample Labs/Gallery	$work/server/apps/sample/gallery" \
    "sample/reports	not installed	Sample Labs/Reports	$work/server/apps/sample/reports")" \
  env -u TESSALY_PACKAGING_LIBRARY -C / PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m tessaly_packaging "$work/server"

log "packages: the installed tool"
tool=/usr/bin/tessaly-pkg
check "tessaly-pkg --version" same_output "tessaly-pkg $(sed -n 's/^project(packaging VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" "$tool" --version
check "--json list --state all: the five example packages" bash -c \
  "'$tool' --root '$work/server' --json list --state all | jq -e '. == [\"orvane/core\", \"orvane/generic\", \"sample/draft\", \"sample/gallery\", \"sample/reports\"]' >/dev/null"
check "--json info: the keys, installed-at a number" bash -c \
  "'$tool' --root '$work/server' --json info sample/gallery | jq -e '(keys == [\"display-name\", \"id\", \"installed-at\", \"path\", \"state\", \"valid\"]) and (.\"installed-at\" | type == \"number\") and .path == \"$work/server/apps/sample/gallery\"' >/dev/null"
check "--json validate: one key per package, the draft's problems" bash -c \
  "'$tool' --root '$work/server' --json validate | jq -e '(keys | length) == 5 and (.\"sample/draft\" | length) > 0 and .\"sample/gallery\" == []' >/dev/null; [ \${PIPESTATUS[0]} -eq 1 ]"
check "activate (with what it requires), data find, uninstall" bash -c \
  "'$tool' --root '$work/server' activate --with-requires sample/gallery >/dev/null &&
   [ \"\$('$tool' --root '$work/server' data find images/index.txt)\" = '$work/server/apps/sample/gallery/data/images/index.txt' ] &&
   '$tool' --root '$work/server' uninstall sample/gallery >/dev/null &&
   '$tool' --root '$work/server' uninstall sample/reports >/dev/null"

"$tool" --root "$work/server" requires sample/gallery --dot >"$work/requires.dot"
check "requires --dot renders with dot -Tsvg" dot -Tsvg -o "$work/requires.svg" "$work/requires.dot"
# Each edge of the graph is a group titled "FROM->TO" in the picture.
check "the picture holds every edge" bash -c "
  for edge in 'sample/gallery&#45;&gt;orvane/generic' 'sample/gallery&#45;&gt;sample/reports' \
              'orvane/generic&#45;&gt;orvane/core' 'sample/reports&#45;&gt;orvane/core'; do
    grep -qF \"<title>\$edge</title>\" '$work/requires.svg' || { echo \"missing \$edge\"; exit 1; }
  done
  [ \$(grep -c 'class=\"edge\"' '$work/requires.svg') -eq 4 ]"

page=$(dpkg -L tessaly-pkg | grep '/man1/tessaly-pkg\.1\.gz$')
check "manual page renders without warnings (groff -ww)" bash -c \
  "zcat '$page' | groff -man -Tutf8 -ww -z 2>&1 | { ! grep .; }"
check "manual page renders without warnings (man --warnings)" bash -c \
  "MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null | { ! grep .; }"
completion=/usr/share/bash-completion/completions/tessaly-pkg
check "completion is where bash-completion loads it" [ -f "$completion" ]
check "completion offers the package ids of the root" same_output "sample/draft sample/gallery sample/reports" bash -c \
  "source '$completion'; COMP_WORDS=(tessaly-pkg --root '$work/server' info sample/); COMP_CWORD=4; _tessaly_pkg; echo \"\${COMPREPLY[*]}\""

log "packages: removing the Debian packages"
# The library's packages first: the tool, which has the library linked in, still works without them.
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge libpackaging1 libpackaging-dev python3-tessaly-packaging >/dev/null
check "the tool runs with libpackaging1 removed" bash -c \
  "dpkg-query -W tessaly-pkg >/dev/null && ! compgen -G '/usr/lib/*/libpackaging.so*' >/dev/null &&
   '$tool' --root '$work/server' --json list --state all | jq -e 'length == 5' >/dev/null"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge tessaly-pkg >/dev/null
check "removed again" bash -c "! dpkg-query -W -f '\${Status}\n' ${debs[*]} 2>/dev/null | grep -q 'install ok installed'"
check "nothing left in /usr" bash -c '[ ! -e /usr/include/packaging ] && ! compgen -G "/usr/lib/*/cmake/packaging" >/dev/null && [ ! -e /usr/bin/tessaly-pkg ] && [ ! -e /usr/lib/python3/dist-packages/tessaly_packaging ]'

# --- Windows zip -------------------------------------------------------------------------------
log "packages: the Windows zip from the windows-release build"
bash .ci/build.sh windows-release
rm -rf build/windows-release/packages
(cd build/windows-release && cpack -G ZIP >/dev/null)
zip=$(ls build/windows-release/packages/*.zip)
echo "$zip ($(du -k "$zip" | cut -f1) KiB)"
unzip -q "$zip" -d "$work/zip"
top=$(ls -d "$work"/zip/*/)
top=${top%/}
for file in bin/packaging.dll bin/libgcc_s_dw2-1.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll \
  bin/tessaly-pkg.exe lib/packaging.dll.a lib/packaging.lib lib/packaging.def \
  include/packaging/packaging.h include/packaging/packaging_c.h \
  lib/cmake/packaging/packagingConfig.cmake README.txt LICENSE.txt; do
  check "zip holds $file" [ -f "$top/$file" ]
done
check "the zip's binaries are stripped (no debugging sections)" bash -c \
  "for f in '$top'/bin/*.dll '$top'/bin/*.exe; do
     ! i686-w64-mingw32-objdump -h \"\$f\" | grep -q '\.debug_' || { echo \"not stripped: \$f\"; exit 1; }
   done"
check "packaging.def: the C functions of packaging_c.h, nothing else" bash -c \
  "diff <(sed -n 's/.*TY_CALL \(ty_[a-z0-9_]*\)(.*/\1/p' include/packaging/packaging_c.h | sort) \
        <(sed -n 's/^ *\(ty_[a-z0-9_]*\)\$/\1/p' '$top/lib/packaging.def' | sort) &&
   [ \$(grep -cvE '^(LIBRARY|EXPORTS| *ty_[a-z0-9_]+\$)' '$top/lib/packaging.def') -eq 0 ]"

# A program built as Microsoft's tools build one: clang for the MSVC target, lld-link, the
# zip's packaging.lib, no C runtime (kernel32's import library made from three functions).
cp -R examples/server "$work/server-msvc"
msvc="$work/msvc"
mkdir -p "$msvc"
if llvm-dlltool -m i386 -k -d tests/capi/msvc/kernel32.def -l "$msvc/kernel32.lib" &&
   clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -fno-stack-protector -O1 \
     -Wall -Wextra -Werror -I"$top/include" -c tests/capi/msvc/consumer.c -o "$msvc/consumer.obj" &&
   lld-link /nologo /nodefaultlib /entry:start /subsystem:console /machine:x86 \
     /out:"$top/bin/msvc-consumer.exe" "$msvc/consumer.obj" "$top/lib/packaging.lib" "$msvc/kernel32.lib"; then
  msvc_root="Z:$(printf '%s' "$work/server-msvc" | tr / '\\')"
  check "a program linked with lld-link against packaging.lib runs under Wine" same_output \
    "$(printf '%s\n' "packaging $(sed -n 's/^project(packaging VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
      "orvane/core: Orvane/Core" "orvane/generic: Orvane/Generic" "sample/draft: Sample Labs/Draft" \
      "sample/gallery: Sample Labs/Gallery" "sample/reports: Sample Labs/Reports")" \
    env TESSALY_ROOT="$msvc_root" cmake/wine-run "$top/bin/msvc-consumer.exe"
else
  check "the MSVC-target program builds and links against packaging.lib" false
fi

cmake -S examples/consumer -B "$work/consumer-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
  -Dpackaging_DIR="$top/lib/cmake/packaging" >/dev/null
cmake --build "$work/consumer-win" >/dev/null
# The consumer finds packaging.dll and the runtime beside it, as an installed program would.
cp "$work/consumer-win/consumer.exe" "$top/bin/"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
win_server="Z:$(printf '%s' "$work/server" | tr / '\\')"
check "consumer cross-built against the zip, run under Wine" same_output \
  "$(expected_consumer "$win_server")" cmake/wine-run "$top/bin/consumer.exe" "$win_server" sample/gallery
check "tessaly-pkg.exe from the zip: --json list --state all" bash -c \
  "cmake/wine-run '$top/bin/tessaly-pkg.exe' --root '$win_server' --json list --state all | tr -d '\r' | jq -e 'length == 5' >/dev/null"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
