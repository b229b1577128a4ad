#!/usr/bin/env bash
# CI: builds the bench preset and runs the growth curves at their two smallest sizes, once, drawn
# with gnuplot, so that the benchmarks and bench/run cannot rot. Takes seconds; the figures are
# not judged here.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v gnuplot >/dev/null || bash .ci/install.sh gnuplot-nox
bash .ci/build.sh bench # bench/run builds quietly; a failing build shows here
bench/run --smoke
