#!/usr/bin/env bash
# CI: builds the bench preset and runs the growth curves at their two smallest sizes, once, drawn
# with gnuplot, and the whole-process benchmark at its smallest size (1,000 packages, the tool's
# output compared with its floor's), so that the benchmarks, bench/run and bench/process cannot
# rot. Takes seconds; the figures are not judged here.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v gnuplot >/dev/null || bash .ci/install.sh gnuplot-nox
bash .ci/build.sh bench # bench/run builds quietly; a failing build shows here
bench/run --smoke
