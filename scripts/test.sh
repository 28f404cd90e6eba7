#!/usr/bin/env bash
# Installs what is missing, builds everything (app, tests, benchmarks) and runs
# every test: the model tests with a display name no server has (CTest gives it), the
# gui tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

status=0
ctest --test-dir "$build_dir" -L model -j "$jobs" --output-on-failure \
    | tee "$logs/model.txt" || status=1
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --test-dir "$build_dir" -L gui -j "$jobs" --output-on-failure \
    | tee "$logs/gui.txt" || status=1

# One closing line for both runs.
passed=0
failed=0
for log in "$logs"/*.txt; do
    line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" || true)
    if [[ -n "$line" ]]; then
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        failed=$((failed + f))
        passed=$((passed + t - f))
    fi
done
if ((passed + failed == 0)); then
    echo "No tests ran."
    status=1
fi
echo "${passed} passed, ${failed} failed"
exit $status
