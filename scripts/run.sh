#!/usr/bin/env bash
# Installs what is missing, builds Kovani Studio and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target KovaniStudio
exec "$build_dir/src/app/KovaniStudio" "$@"
