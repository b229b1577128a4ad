#!/usr/bin/env bash
# CI: the growth curves at their two smallest sizes, once, drawn with gnuplot, so that the
# benchmarks and bench/run cannot rot. Takes seconds; the figures are not judged here.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v gnuplot >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gnuplot-nox
fi
bench/run --smoke
