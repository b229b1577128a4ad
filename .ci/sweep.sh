#!/usr/bin/env bash
# CI: the fault sweeps of tests/sweep on the linux build, with their figures (points per
# operation, how many were tried). ctest runs them on every preset; .ci/run leaves them out of
# the linux stage's ctest, so that on the linux build they run once, here, with the figures.
# Each sweep samples every k-th point when a full one would take more than TESSALY_SWEEP_BUDGET
# seconds (default 6); TESSALY_SWEEP_FULL=1 tries every point.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "fault sweeps (allocation and file-operation failures) of build/linux"
[ -x build/linux/bin/test_sweep ] || bash .ci/build.sh linux
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
build/linux/bin/test_sweep --gtest_brief=1 >"$out" 2>&1 || status=1
grep -E 'sweep:|as documented' "$out" || true
if [ "$status" -ne 0 ]; then
  cat "$out"
fi
exit "$status"
