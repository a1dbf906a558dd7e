#!/bin/sh
# Guest script for vm-run with --controllers 2: several programs at once
# through the real kernel, each holding what it uses with its node lock.
# - The window holds the unit: `hxr820b status` says another program uses
#   it.
# - The window updates the unit's firmware (unlocked and started through
#   the X server, as a user does) while a second window starts and probes
#   the same bootloader: the update ends with "Result: 1".
# - An ordinary window is left open, holding its unit, while a burn-mode
#   window waits for bootloaders: each one plugged in is burnt.
# - The same with `hxr820b provision` in place of the burn-mode window and
#   the window searching: each bootloader is burnt, a unit the window takes
#   as it comes back is named so, not passed off as one that never came
#   back, and a unit the window lets go of again is not taken (and burnt) a
#   second time.
#
#   tests/kernel/vm-run --controllers 2 tests/kernel/guest-programs.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)
start_x

alive() { # PID
    kill -0 "$1" 2>/dev/null && echo yes || echo no
}

# The window, left open throughout.
log=$work/window.log
start_window "$log"
plug_unit unit KRN0031 sensor dummy_udc.0
wait_logged "$log" "I Got settings" 1 60

# The window holds the unit.
code=0
timeout 60 "$tool" status >"$work/out" 2>&1 || code=$?
check "status: the unit in use is not found" 3 "$code"
contains "status: names the program's hold" "/dev/hidraw0, but another program is using it" "$(cat "$work/out")"

# The update, as a user starts it: the key combination unlocks the button,
# a click on it opens the file dialog, which takes the image's path.
id=$(timeout 60 xdotool search --sync --pid "$window" --name Brimvale | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$id")"
xdotool mousemove $((X + 100)) $((Y + 100)) key ctrl+shift+F11
xdotool mousemove $((X + 95)) $((Y + 516)) click 1 # "Opdater firmware"
timeout 60 xdotool search --sync --name "firmware fil" >/dev/null
xdotool type "$image"
xdotool key Return
wait_logged "$log" "I Enter bootloader" 1 60
# A second window, started now, meets the bootloader while the update
# waits for it and then burns it.
first=$window
second=$work/second.log
start_window "$second"
other=$window
window=$first
wait_logged "$log" "I Result: " 1 120
contains "the update beside a second window succeeds" "I Result: 1" "$(cat "$log")"
contains "the second window saw the bootloader" "I BL pressent" "$(cat "$second")"
screenshot update-beside-second-window
close_window "the second window" "$other" "$second"
# Back as the sensor, the unit is the window's again (the second window
# may have taken it first).
wait_logged "$log" "I Device connected: HXR820B KRN0031" 2 60

# Burn mode beside the window, which holds its unit: the burn-mode window
# says in its status line and log that another program uses that one, and
# no box holds it up: each bootloader plugged in is burnt.
burn=$work/burn.log
start_window "$burn" -burn "$image"
burner=$window
window=$first
wait_logged "$burn" "W En sensor er tilsluttet, men et andet program bruger den" 1 60
n=0
for serial in KRN0032 KRN0033; do
    n=$((n + 1))
    plug_unit "$serial" "$serial" bootloader dummy_udc.1
    wait_logged "$burn" "I Result: " "$n" 120
    wait_logged "$work/$serial.log" "plugged in: HXR820B 0x0c53, serial $serial" 1 60
    stop_unit "$serial"
done
check "burn mode burns each bootloader" 2 "$(grep -c 'I Result: 1$' "$burn" || true)"
check "the window beside burn mode stays" yes "$(alive "$window")"
close_window "the burn-mode window" "$burner" "$burn"
stop_unit unit
wait_logged "$log" "I No Connection" 3 60

# provision beside the searching window, which takes each unit once the
# station is done with it (or as it comes back from its update).
timeout 200 "$tool" provision --image "$image" >"$work/provision.out" 2>"$work/provision.err" &
station=$!
n=0
for serial in KRN0034 KRN0035; do
    n=$((n + 1))
    plug_unit "$serial" "$serial" bootloader dummy_udc.$((n - 1))
    wait_logged "$work/provision.out" "$serial  firmware bootloader -> " 1 120
    wait_logged "$work/$serial.log" "plugged in: HXR820B 0x0c53, serial $serial" 1 60
    wait_logged "$log" "I Device connected: HXR820B $serial" 1 60
    [ "$serial" = KRN0035 ] || stop_unit "$serial"
done
check "the window beside provision stays" yes "$(alive "$window")"
# The window lets go of the last unit, still plugged in: the station has
# had it once and must not take it again.
close_window "the window" "$window" "$log"
# Three seconds on the guest's clock give it some fifteen scans to do so.
read -r since _ </proc/uptime
while [ "$(awk -v since="$since" '{ print ($1 - since < 3) }' /proc/uptime)" = 1 ]; do
    sleep 0.2
done
stop_unit KRN0035
kill -INT "$station"
wait "$station" || true
cat "$work/provision.out" "$work/provision.err"
check "provision takes each unit once" 2 "$(grep -c '  firmware ' "$work/provision.out" || true)"
while read -r line; do
    case $line in
    *"firmware bootloader -> 2.05  ok"*) echo "ok: $line" ;;
    *"firmware bootloader -> ?  failed: The unit did not come back as a sensor after the update: a sensor at /dev/hidraw"*" is used by another program"*)
        echo "ok (the window took it): $line" ;;
    "Provisioned "*) ;;
    *)
        echo "FAILED: provision beside the window: $line"
        failures=$((failures + 1))
        ;;
    esac
done <"$work/provision.out"

kill "$xvfb" 2>/dev/null || true
rm -rf "$work"
finish guest-programs
