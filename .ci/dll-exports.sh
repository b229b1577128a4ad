#!/usr/bin/env bash
# packaging.dll of the windows build is a PE32 DLL exporting the library's interface and none of
# the host layer, and its C exports are exactly the functions packaging_c.h declares.
set -euo pipefail
cd "$(dirname "$0")/.."

dll=build/windows/bin/packaging.dll
status=0
exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | i686-w64-mingw32-c++filt -n | sed 's/(.*//')
wanted=(tessaly::CPackage:: tessaly::CPackageIterator:: tessaly::packageutils:: tessaly::BaseString::
  tessaly::Exception:: tessaly::kxOrvDir::)
if ! file "$dll" | grep -q 'PE32 executable (DLL)'; then
  echo "not a PE32 DLL: $(file "$dll")"
  status=1
fi
for name in "${wanted[@]}"; do
  grep -qF "$name" <<<"$exports" || { echo "packaging.dll does not export $name"; status=1; }
done
if grep -E 'kxFile|kxDirectoryIterator|platform::|host::' <<<"$exports" ||
   grep -vE '^((typeinfo|vtable) for )?tessaly::|^ty_[a-z0-9_]+$' <<<"$exports"; then
  echo "packaging.dll exports internals (above)"
  status=1
fi
c_declared=$(sed -n 's/.*TY_CALL \(ty_[a-z0-9_]*\)(.*/\1/p' include/packaging/packaging_c.h | sort)
c_exported=$(grep -E '^ty_[a-z0-9_]+$' <<<"$exports" | sort || true)
if [ -z "$c_declared" ] || [ "$c_declared" != "$c_exported" ]; then
  echo "packaging.dll: C exports (>) differ from packaging_c.h (<):"
  diff <(echo "$c_declared") <(echo "$c_exported") || true
  status=1
fi
echo "$(grep -c . <<<"$c_declared") C functions checked"
echo "$(wc -l <<<"$exports") exports checked"
exit $status
