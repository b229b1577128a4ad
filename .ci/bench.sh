#!/usr/bin/env bash
# CI: the growth curves at their two smallest sizes, once, drawn with gnuplot, and the
# whole-process benchmark at its smallest size (1,000 packages, the tool's output compared with
# its floor's), so that the benchmarks, bench/run and bench/process cannot rot. Takes seconds;
# the figures are not judged here.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v gnuplot >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gnuplot-nox
fi
bench/run --smoke
