#!/usr/bin/env bash
# Builds and runs the transfer benchmark side by side with lftp and curl.
#   bench/transfer/run.sh [--files N] [--file-kib K] [--big-mib M]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVT_BENCH=ON >/dev/null
cmake --build "$BUILD" --target transfer_bench -j"${JOBS:-2}" >/dev/null
"$BUILD/transfer_bench" "$@"
