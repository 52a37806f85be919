#!/usr/bin/env bash
# Builds and runs the resume benchmark: a large file up and down over a relay
# that cuts the connection, against no cut, beside lftp's `get -c`.
#   bench/resume/run.sh [--mib N] [--cuts K] [--repeat R] [--trace]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DVT_BENCH=ON >/dev/null
cmake --build "$BUILD" --target resume_bench -j"${JOBS:-2}" >/dev/null
"$BUILD/resume_bench" "$@"
