#!/usr/bin/env bash
# Formatting: every tracked C and C++ file is as the repository's .clang-format leaves it.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || bash .ci/install.sh clang-format
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
if clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: ${#files[@]} files checked, all formatted"
else
  echo "format: files above differ from clang-format's output (run clang-format -i on them)" >&2
  exit 1
fi
