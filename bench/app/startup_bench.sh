#!/usr/bin/env bash
# Start-up time of Kovani Studio to its main window as a user sees it (on the
# screen at its size, with its menu bar and lower left corner painted), measured by
# startup_probe, with an empty settings folder, with a crashed earlier session to
# report, and with a profile full of the leftovers of killed captures (50 drafts,
# each with a killed kit capture holding about 2,900 files and 100 MB in all). The
# last case also asks the app to quit at once, while it may still remove them, and
# times the quit against the quit of the empty case; the removal's floor is `rm -rf`
# of the same leftovers alone.
# Usage: bench/app/startup_bench.sh [build-dir] [runs]   (run under xvfb-run when no display is set)
set -euo pipefail

build_dir=$(realpath "${1:-build}")
runs=${2:-5}
app="$build_dir/src/app/KovaniStudio"
probe="$build_dir/bench/app/startup_probe"
session_fixture="$build_dir/tests/fixtures/crash_session/crash_session"
capture_holder="$build_dir/tests/fixtures/capture_holder"

if [[ -z "${DISPLAY:-}" ]]; then
    # -noreset: a server that resets whenever its last client leaves drops the
    # connections it takes meanwhile, and the probe's polls come and go all the time.
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi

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
milliseconds() { echo $(($(date +%s%N) / 1000000)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1: settings folder; sets shown and quit (asked for as the window shows), or fails
# with the app's output when it ended without a window.
measure() {
    local result
    # What the clean-up moves to the Trash goes to the bench's own.
    result=$(XDG_CONFIG_HOME="$1" XDG_DATA_HOME="$work/data" "$probe" "$app" "$work/app.log" 0) || true
    if [[ $result != [0-9]*" "[0-9]* ]]; then
        echo "start-up failed: $result" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    shown=${result% *}
    quit=${result#* }
}

# The leftovers profile, made once: killed kit captures leave a locked, marked sound
# folder behind that no kit references, here filled with takes.
template="$work/leftovers-template"
drafts="$template/kovani/kovanistudio/drafts"
for ((d = 0; d < 50; d++)); do
    id=$(printf '%08x-2222-4222-8222-222222222222' "$d")
    mkdir -p "$drafts/$id"
    printf '{"name": "Untitled Kit", "instruments": []}' >"$drafts/$id/Untitled Kit.k-studio-kit"
    printf '{"format": 1, "id": "%s", "kitFile": "Untitled Kit.k-studio-kit"}' "$id" >"$drafts/$id/.kovani-draft.json"
    coproc holder { "$capture_holder" sound "$drafts/$id" "Pad 1"; }
    read -r held <&"${holder[0]}"
    read -r _ <&"${holder[0]}"
    kill -KILL "$holder_PID"
    wait "$holder_PID" 2>/dev/null || true
    mkdir -p "$held/capture/002-Room"
    for ((t = 0; t < 57; t++)); do
        head -c 35000 /dev/urandom >"$held/capture/002-Room/$(printf '%03d' "$t")-v$((t % 127 + 1)).wav"
    done
done
files=$(find "$drafts" -type f | wc -l)
megabytes=$(($(du -sk "$drafts" | cut -f1) / 1024))

empty=()
crashed=()
leftovers=()
quits=()
emptyQuits=()
remainders=()
floor=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$work/empty" && mkdir -p "$work/empty"
    measure "$work/empty"
    empty+=("$shown")
    emptyQuits+=("$quit")

    rm -rf "$work/crashed" && mkdir -p "$work/crashed"
    root="$work/crashed/kovani/kovanistudio/crash-reports"
    mkdir -p "$root"
    "$session_fixture" "$root" 60 >/dev/null &
    fixture=$!
    sleep 0.3
    kill -KILL "$fixture"
    wait "$fixture" 2>/dev/null || true
    measure "$work/crashed"
    crashed+=("$shown")

    rm -rf "$work/full" && cp -a "$template" "$work/full" && sync
    measure "$work/full"
    leftovers+=("$shown")
    quits+=("$quit")
    remainders+=($(find "$work/full/kovani/kovanistudio/drafts" -name 'Pad 1' -type d | wc -l))

    rm -rf "$work/floor" && cp -a "$template" "$work/floor" && sync
    start=$(milliseconds)
    rm -rf "$work/floor/kovani/kovanistudio/drafts"/*/"Pad 1"
    floor+=($(($(milliseconds) - start)))
done

# The cases take turns within each run, so load falls on all alike.
echo "start-up to the main window, empty settings folder: $(spread "${empty[@]}"); first run ${empty[0]} ms"
echo "start-up to the main window, crashed session to report: $(spread "${crashed[@]}"); first run ${crashed[0]} ms"
echo "start-up to the main window, $files files ($megabytes MB) of leftovers: $(spread "${leftovers[@]}")"
echo "quit asked for as the window shows, leftovers being removed: $(spread "${quits[@]}"); capture folders left for the next start: ${remainders[*]} of 50"
echo "floor of the quit, the same with nothing to remove: $(spread "${emptyQuits[@]}")"
echo "floor of the removal, rm -rf of the same leftovers alone: $(spread "${floor[@]}")"
echo "load average $(load_average)"
