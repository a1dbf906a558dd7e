#!/bin/sh
# Guest script for vm-run: hxr820b-gadget's faults reach the tool through
# the real kernel. A broken sensor element shows in the status; chatter
# (a device text and a status report before every reply) leaves the
# answers as they are.
#
#   tests/kernel/vm-run tests/kernel/guest-faults.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
serial=KRN0003
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

start_unit unit "$serial" sensor dummy_udc.0 --fault sensor-break --fault chatter

json=$("$tool" --json status 2>&1) || true
echo "$json"
contains "the serial, past the chatter" "\"serial\":\"$serial\"" "$json"
contains "the sensor error" '"sensorError":true' "$json"
contains "no temperature" '"temperature":null' "$json"
# A broken element drives 3.6 mA, below the live range.
contains "the fault current" '"loopCurrent":3.600' "$json"
settings=$("$tool" read --json 2>&1) || true
echo "$settings"
contains "the settings, past the chatter" '"name":"HXR820B"' "$settings"

stop_unit unit
rm -rf "$work"
finish guest-faults
