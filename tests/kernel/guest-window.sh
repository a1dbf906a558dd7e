#!/bin/sh
# Guest script for vm-run: the window (hxr820b-gui) on an X server in the
# guest meets the unit through the real kernel. Started with nothing
# plugged in, it connects to a unit plugged in later and shows its status;
# a pull while it polls ends the connection without ending the window, and
# the same unit plugged in again is connected again. In burn mode it
# updates a bootloader that shows up later, which then connects as the
# sensor. The window's log (-console, standard error) tells each step;
# screenshots go to $VM_FILES.
#
#   tests/kernel/vm-run tests/kernel/guest-window.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)
start_x

log=$work/window.log
start_window "$log"

plug_unit unit KRN0021 sensor dummy_udc.0
wait_logged "$log" "I Device connected: HXR820B KRN0021" 1 60
wait_logged "$log" "I Got settings" 1 60
# The unit answered from the start: no exchange failed before it.
check "the first exchanges are answered" 0 "$(grep -c 'SendReceive error' "$log" || true)"
screenshot window-connected

# Pulled out while the window polls it five times a second.
"$here/gadget.sh" unbind unit
wait_logged "$log" "I No Connection" 2 60
check "the window survives the pull" yes "$(kill -0 "$window" 2>/dev/null && echo yes || echo no)"
"$here/gadget.sh" bind unit dummy_udc.0
wait_logged "$log" "I Device connected: HXR820B KRN0021" 2 60
wait_logged "$log" "I Got settings" 2 60
screenshot window-replugged
close_window "the window" "$window" "$log"
stop_unit unit

# Burn mode: a bare bootloader plugged in after the start is burnt and
# comes back as the sensor, which the window then reads.
log=$work/burn.log
start_window "$log" -burn "$image"
plug_unit bare KRN0022 bootloader dummy_udc.0
wait_logged "$log" "I BL pressent" 1 60
wait_logged "$log" "I Result: " 1 120
contains "burn mode: the update succeeds" "I Result: 1" "$(cat "$log")"
wait_logged "$log" "I Device connected: HXR820B KRN0022" 1 60
wait_logged "$log" "I Got settings" 1 60
screenshot burn-mode-done
close_window "the window" "$window" "$log"
stop_unit bare

kill "$xvfb" 2>/dev/null || true
rm -rf "$work"
finish guest-window
