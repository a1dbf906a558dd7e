#!/bin/sh
# Guest script for vm-run: reports pass between /dev/hidraw0 and the
# gadget's /dev/hidg0 both ways at 64 bytes, with no report ID on the wire,
# as the unit's program will need them: the host writes report ID 0 and 64
# bytes, the device reads 64; the device writes 64, the host reads 64.
#
#   tests/kernel/vm-run tests/kernel/guest-reports.sh
set -eu

here=$(dirname "$(realpath "$0")")
gadget=$here/gadget.sh
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

"$gadget" create unit KRN0001 sensor
"$gadget" bind unit dummy_udc.0
wait_hidraw 1781:0C53
host=/dev/$(basename "$hidraw")
device=$("$gadget" hidg unit)

# A report that arrives before the reader has opened the node is lost on
# the hidraw side, so each write waits for its reader's open.

toDevice=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/
toHost=/+ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba9876543210

dd if="$device" of="$work/got-device" bs=64 count=1 2>/dev/null &
reader=$!
opened "$reader" "$device"
printf '\000%s' "$toDevice" >"$host"
wait "$reader"
check "the device reads 64 bytes" 64 "$(wc -c <"$work/got-device")"
check "what the host wrote, without the report ID" "$toDevice" "$(cat "$work/got-device")"

dd if="$host" of="$work/got-host" bs=65 count=1 2>/dev/null &
reader=$!
opened "$reader" "$host"
printf '%s' "$toHost" >"$device"
wait "$reader"
check "the host reads 64 bytes" 64 "$(wc -c <"$work/got-host")"
check "what the device wrote" "$toHost" "$(cat "$work/got-host")"

"$gadget" remove unit
rm -rf "$work"
finish guest-reports
