#!/usr/bin/env bash
# Start-up time of Kovani Studio to its first window on an X display, with an
# empty settings folder and with a crashed earlier session to report.
# Usage: bench/app/startup_bench.sh [build-dir] [runs]   (run under xvfb-run when no display is set)
set -euo pipefail

build_dir=${1:-build}
runs=${2:-5}
app="$build_dir/src/app/KovaniStudio"
session_fixture="$build_dir/tests/fixtures/crash_session/crash_session"

if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

measure() { # $1: settings folder; prints milliseconds to the first mapped window
    local config=$1 start end pid
    start=$(date +%s%N)
    XDG_CONFIG_HOME="$config" "$app" >/dev/null 2>&1 &
    pid=$!
    # xdotool's own --sync polls only every 500 ms: poll faster.
    until xdotool search --onlyvisible --all --pid "$pid" --name "Kovani Studio" >/dev/null 2>&1; do
        sleep 0.005
    done
    end=$(date +%s%N)
    kill -INT "$pid"
    wait "$pid" || true
    echo $(((end - start) / 1000000))
}

# Median and range of whole milliseconds, in bash alone (no awk on a minimal machine):
# "412 ms (median of 5, 398-450)".
spread() {
    local sorted=() n mid median
    mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
    n=${#sorted[@]}
    mid=$((n / 2))
    if ((n % 2 == 1)); then
        median=${sorted[$mid]}
    else
        median=$(((sorted[mid - 1] + sorted[mid]) / 2))
    fi
    echo "$median ms (median of $n, ${sorted[0]}-${sorted[$((n - 1))]})"
}
load_average() { local one rest; read -r one rest </proc/loadavg; echo "$one"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

empty=()
crashed=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$work/empty" && mkdir -p "$work/empty"
    empty+=("$(measure "$work/empty")")

    rm -rf "$work/crashed" && mkdir -p "$work/crashed"
    root="$work/crashed/kovani/kovanistudio/crash-reports"
    mkdir -p "$root"
    "$session_fixture" "$root" 60 >/dev/null &
    fixture=$!
    sleep 0.3
    kill -KILL "$fixture"
    wait "$fixture" 2>/dev/null || true
    crashed+=("$(measure "$work/crashed")")
done

# The two cases take turns within each run, so load falls on both alike.
echo "start-up to first window, empty settings folder: $(spread "${empty[@]}"); first run ${empty[0]} ms"
echo "start-up to first window, crashed session to report: $(spread "${crashed[@]}"); first run ${crashed[0]} ms"
echo "load average $(load_average)"
