#!/bin/bash
# Guest script for bench/kernel-figures (through tests/kernel/vm-run): the
# figures through the real USB stack. Each result is a line
# "FIGURE NAME VALUE-MS"; the rest is what the programs said.
#
#   tests/kernel/vm-run bench/kernel-figures-guest.sh BUILD-DIR [ROUNDS]
set -eu

here=$(realpath "$(dirname "$0")/../tests/kernel")
build=$(realpath "$1")
rounds=${2:-3}
gadgets=/sys/kernel/config/usb_gadget
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

# Milliseconds on bash's own clock into the variable named, without a
# process for each look: a look costs a few milliseconds under emulation.
stamp() { local t=${EPOCHREALTIME/[.,]/}; printf -v "$1" '%s' "$((t / 1000))"; }
# A short pause, also without a process: a read that times out.
pause() { read -rt "$1" _ <>"$work/idle.fifo" || true; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# 1. The window under Xvfb: from the gadget's bind to its "Device connected"
# log line, the unit's program started at the bind as a unit's firmware
# starts at power-up.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DISPLAY=:7 QT_QPA_PLATFORM=xcb
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 400); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
mkfifo "$work/gui.fifo" "$work/idle.fifo"
# Each log line with the time it came: the log itself has none.
while IFS= read -r line; do
    at=''
    stamp at
    echo "$at $line"
done <"$work/gui.fifo" >"$work/gui.log" &
reader=$!
"$build/bin/hxr820b-gui" -console 2>"$work/gui.fifo" >/dev/null &
gui=$!
for _ in $(seq 600); do
    xdotool search --onlyvisible --name "Brimvale HXR820B" >/dev/null 2>&1 && break
    sleep 0.05
done
sleep 1 # past the window's first look for a device
for round in $(seq "$rounds"); do
    "$here/gadget.sh" create unit KRN0001 sensor
    bound=''
    # The kernel's part is timed on the kernel's own log clock: a shell's
    # look at sysfs comes late under emulation.
    echo "kernel-figures: bind $round" >/dev/kmsg
    stamp bound
    echo dummy_udc.0 >"$gadgets/unit/UDC"
    hidg=$("$here/gadget.sh" hidg unit)
    "$build/bin/hxr820b-gadget" --serial KRN0001 --hidg "$hidg" 2>"$work/unit.log" &
    player=$!
    read -r up _ </proc/uptime
    deadline=$((${up%.*} + 60))
    connected=''
    while [ -z "$connected" ]; do
        connected=$(grep " I Device connected: " "$work/gui.log" | sed -n "${round}p" | cut -d' ' -f1)
        read -r up _ </proc/uptime
        if [ "${up%.*}" -ge "$deadline" ]; then
            echo "no \"Device connected\" within 60 s"
            cat "$work/gui.log"
            exit 1
        fi
        pause 0.05
    done
    # From the bind's mark to hid-generic's "hidrawN: USB HID" line.
    node=$(dmesg | awk -v mark="kernel-figures: bind $round" '
        { t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t) }
        index($0, mark) { start = t; next }
        start != "" && /hidraw[0-9]+: USB HID/ && /1781:0C53/ { printf "%d\n", (t - start) * 1000; exit }')
    [ -n "$node" ] || { echo "no hidraw line in the kernel's log"; dmesg | tail -n 20; exit 1; }
    echo "round $round: node after $node ms, connected after $((connected - bound)) ms"
    echo "$node" >>"$work/node.ms"
    echo "$((connected - bound))" >>"$work/connected.ms"
    kill "$player"
    wait "$player" || true
    "$here/gadget.sh" remove unit
    # The window has seen the unit go before the next one comes.
    sleep 1
done
echo "FIGURE node $(median <"$work/node.ms")"
echo "FIGURE connected $(median <"$work/connected.ms")"
kill "$gui"
wait "$gui" || true
wait "$reader" || true
kill "$xvfb"
wait "$xvfb" || true

# 2. 500 status exchanges on the node, then with the simulated sensor here.
start_unit unit KRN0001 sensor dummy_udc.0
"$build/bin/bench_transport" --node | tee "$work/status.txt"
awk '/^Status exchange with the sensor on a hidraw node/ { node = 1 } /^Status exchange with the simulated/ { node = 0 }
     / median exchange / { print "FIGURE " (node ? "status-node" : "status-sim") " " $3 }' "$work/status.txt"
stop_unit unit

# 3. Burns into a bootloader on the node against the least time on the
# simulated full-speed link.
start_unit bare KRN0002 bootloader dummy_udc.0
"$build/bin/bench_firmware" --node "$build/demo_firmware.bin" | tee "$work/burn.txt"
awk '/least time on the simulated/ { print "FIGURE burn-least " $(NF-1) } /  BurnImage / { print "FIGURE burn-node " $2 }' \
    "$work/burn.txt"
stop_unit bare
rm -rf "$work"
