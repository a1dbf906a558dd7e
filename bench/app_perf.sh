#!/bin/sh
# The real application under Xvfb: time from start to the window shown, CPU
# over 30 s idle with no device, 30 s connected to a simulated sensor and 30 s
# connected with the trend window open, and peak memory. A benchmark, not a
# test: it prints figures and the goals.
# Usage: bench/app_perf.sh [SECONDS [BUILD]]   (BUILD/bin/hxr820b-gui must be built; BUILD is build)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=$PWD/${2:-build}
gui=$build/bin/hxr820b-gui
runtime=$build/xdg-runtime
mkdir -p "$runtime" && chmod 0700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb

xvfb-run -a -s "-screen 0 1280x800x24" sh -s "$gui" "$seconds" <<'INNER'
gui=$1
seconds=$2
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' /proc/$1/stat; }
measure() { # label, options
    label=$1; shift
    start=$(date +%s.%N)
    "$gui" "$@" 2>/dev/null &
    app=$!
    # xdotool's own --sync looks only twice a second: look more often.
    until xdotool search --onlyvisible --name "Brimvale HXR820B" >/dev/null 2>&1; do sleep 0.01; done
    shown=$(date +%s.%N)
    sleep 2 # past start-up and the first connect
    before=$(cpu $app)
    sleep "$seconds"
    after=$(cpu $app)
    peak=$(awk '/VmHWM/ { print $2 }' /proc/$app/status)
    kill -TERM $app
    wait $app
    awk -v l="$label" -v s="$start" -v w="$shown" -v b="$before" -v a="$after" -v t="$ticks" -v n="$seconds" -v p="$peak" 'BEGIN {
        printf "%s\n", l
        printf "  start to window shown    %7.3f s   (goal < 0.5 s)\n", w - s
        printf "  CPU over %d s            %7.2f %% of a core\n", n, 100 * (a - b) / t / n
        printf "  peak memory              %7.1f MB  (goal < 80 MB)\n", p / 1024
    }'
}
measure "Idle, no device (goal: CPU < 0.5 %)" -simulate=
measure "Connected to a simulated sensor (goal: CPU < 2 %)" -simulate
measure "Connected, the trend window open and repainting (goal: CPU < 3 %)" -simulate -trend
INNER

# Burn mode: from the bootloader's first sighting to the sensor connected
# again, against the burn itself (the 2 s pause the flow requires aside).
[ -f "$build/demo_firmware.bin" ] || exit 0
# Each log line stamped as it comes, through a FIFO so that the stop goes to
# this run's window by its process id and to no other copy on the machine.
# The image goes by a path of letters alone: -burn ends its path at a dash,
# and a build folder's name may have one.
image=$(mktemp /tmp/hxr820bXXXXXXXX)
cp "$build/demo_firmware.bin" "$image"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    fifo=$2/burn-log.fifo
    rm -f "$fifo" && mkfifo "$fifo"
    while IFS= read -r line; do echo "$(date +%s.%N) $line"; done < "$fifo" > "$2/burn-timing.log" &
    reader=$!
    "$1" -console -simulate=bootloader -burn "$3" > "$fifo" 2>&1 &
    app=$!
    sleep 10
    kill -TERM "$app" || true
    wait "$app" || true
    wait "$reader"
    rm -f "$fifo"
' sh "$gui" "$build" "$image"
rm -f "$image"
awk '
    / BL pressent/        { seen = $1 }
    / Burn start/         { burn = $1 }
    / Verify UserValid/   { burnt = $1 }
    / Device connected: / { if (seen && !back) back = $1 }
    END {
        if (!back) { print "burn mode: no reconnect seen"; exit 1 }
        total = back - seen; b = burnt - burn
        printf "Burn mode, bootloader seen to sensor connected again:\n"
        printf "  whole update               %7.3f s\n", total
        printf "  burn (Burn start to verify) %6.3f s\n", b
        printf "  around it, 2 s pause and the sensor restart (0.35 s) aside: %.3f s  (goal < 0.5 s)\n", total - b - 2.0 - 0.35
    }' "$build/burn-timing.log"
