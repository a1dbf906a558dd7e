#!/bin/sh
# Guest script for vm-run with --controllers 2: two answering units on two
# controllers; --serial picks each one's status, and burning one takes it
# through its bootloader while the other stays a sensor with its firmware.
#
#   tests/kernel/vm-run --controllers 2 tests/kernel/guest-status-two.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

start_unit first KRN0011 sensor dummy_udc.0
start_unit second KRN0012 sensor dummy_udc.1

list=$("$tool" list 2>&1) || true
echo "$list"
contains "list shows the first" KRN0011 "$list"
contains "list shows the second" KRN0012 "$list"
for serial in KRN0011 KRN0012; do
    json=$("$tool" --serial "$serial" --json status 2>&1) || true
    echo "$json"
    contains "status of $serial" "\"serial\":\"$serial\",\"deviceId\"" "$json"
done

burn=$("$tool" --serial KRN0012 burn "$build/demo_firmware.bin" 2>&1) || true
echo "$burn" | tail -n 1
contains "burn of the second" "Update done" "$burn"
# The update ends once the image is in; the sensor it boots comes after.
for _ in $(seq 100); do
    "$tool" list 2>/dev/null | grep -q 'sensor .*KRN0012' && break
    sleep 0.1
done
json=$("$tool" --serial KRN0012 --json status 2>&1) || true
contains "the second has the new firmware" '"firmware":"2.05 01.12.2026"' "$json"
json=$("$tool" --serial KRN0011 --json status 2>&1) || true
contains "the first keeps its firmware" '"firmware":"2.04 12.11.2026"' "$json"

stop_unit second
stop_unit first
rm -rf "$work"
finish guest-status-two
