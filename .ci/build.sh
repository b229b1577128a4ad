#!/usr/bin/env bash
# Configures and builds one preset: .ci/build.sh PRESET. A second call on a tree that is up to
# date does no work, so stages that need the same build share it. CI_JOBS sets the build jobs
# (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: .ci/build.sh PRESET}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${CI_JOBS:-$(nproc)}"
