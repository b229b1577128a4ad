#!/usr/bin/env bash
# No RUNPATH or RPATH of the ELF programs and libraries below the build trees named (default:
# every build/* tree) holds an empty entry: the loader reads one as the current folder and would
# load a library planted there.
#   .ci/runpath.sh [BUILD_TREE...]
set -euo pipefail
cd "$(dirname "$0")/.."

trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(build/*/)
checked=0
bad=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" 2>/dev/null | grep -q $'^\x7fELF' || continue
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  checked=$((checked + 1))
  # An empty entry: a leading or trailing colon, two in a row, or nothing at all.
  if [[ "$paths" == :* || "$paths" == *: || "$paths" == *::* ]]; then
    echo "FAILED: $file: [$paths]"
    bad=$((bad + 1))
  fi
done < <(find "${trees[@]}" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
echo "runpath: $checked files with a RUNPATH checked, $bad with an empty entry"
[ $bad -eq 0 ]
