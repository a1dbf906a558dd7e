#!/bin/sh
# Guest script for vm-run: hxr820b-gadget plays the simulated sensor on the
# gadget's /dev/hidg0, and the tool on /dev/hidraw0 talks to it through the
# real kernel: status and read show the simulated sensor's values, burn
# takes it through its bootloader and back (a re-enumeration each way, same
# serial), and write stores settings that a read gives back. Then a bare
# bootloader's program starts as it, takes an image and becomes the sensor.
#
#   tests/kernel/vm-run tests/kernel/guest-status.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
image=$build/demo_firmware.bin
serial=KRN0001
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

start_unit unit "$serial" sensor dummy_udc.0

# Runs a command and shows what it printed; $out holds its standard output.
run() { # WHAT COMMAND...
    what=$1
    shift
    code=0
    "$@" >"$work/out" 2>"$work/err" || code=$?
    out=$(cat "$work/out")
    cat "$work/out" "$work/err"
    [ "$code" -eq 0 ] || {
        echo "FAILED: $what: exit status $code"
        failures=$((failures + 1))
    }
}

run "status" "$tool" status
contains "status: the firmware" "FW: 2.04" "$out"
run "status --json" "$tool" --json status
json=$out
contains "status: serial" "\"serial\":\"$serial\"" "$json"
contains "status: firmware text" '"firmware":"2.04 12.11.2026"' "$json"
contains "status: no sensor error" '"sensorError":false' "$json"
# The simulated room swings around 21.5 degrees, by a degree or two.
temperature=$(echo "$json" | sed -n 's/.*"temperature":\([-0-9.]*\).*/\1/p')
check "status: a room temperature" yes "$(awk -v t="$temperature" 'BEGIN { print (t >= 18 && t <= 25) ? "yes" : "no" }')"
# Factory settings: a 0..100 degree transmitter.
run "read --json" "$tool" read --json
contains "read: factory settings" "{\"schema\":1,\"serial\":\"$serial\",\"unit\":\"C\",\"mode\":\"transmitter\",\"jto\":0.00,\"jtf\":1.0000,\"tt1\":0.0,\"tt2\":100.0,\"st\":25.0,\"ht\":1.0,\"switchInv\":false,\"name\":\"HXR820B\",\"constantCurrent\":12000," "$out"

# The update: the sensor restarts into its bootloader (product 0x0C52),
# takes the image and boots it, coming back as the sensor.
run "burn" timeout 300 "$tool" burn "$image"
# The update ends once the image is in: the sensor it boots comes on the
# bus after that.
wait_hidraw 1781:0C53
run "status --json after burn" "$tool" --json status
json=$out
contains "burn: the serial stays" "\"serial\":\"$serial\"" "$json"
contains "burn: the new firmware" '"firmware":"2.05 01.12.2026"' "$json"

# Settings written are read back, also after the program ends.
run "read -o" "$tool" read -o "$work/settings.xml"
sed -e 's|<Name>HXR820B</Name>|<Name>KERNEL</Name>|' -e 's|<St>25.0</St>|<St>30.0</St>|' \
    "$work/settings.xml" >"$work/changed.xml"
run "write" "$tool" write "$work/changed.xml" --yes
run "read --json after write" "$tool" read --json
contains "write: the name" '"name":"KERNEL"' "$out"
contains "write: the switch temperature" '"st":30.0' "$out"

stop_unit unit

# A bare bootloader (an erased flash) takes the image and comes back as a
# sensor with the burnt firmware and its serial.
bare=KRN0002
start_unit bare "$bare" bootloader dummy_udc.0
run "list of the bare bootloader" "$tool" --json list
contains "bare: listed as a bootloader" "{\"mode\":\"bootloader\",\"product\":\"HXR820B Bootloader\",\"serial\":\"$bare\"" "$out"
run "burn of the bare bootloader" timeout 300 "$tool" burn "$image"
wait_hidraw 1781:0C53
run "status --json after the bare burn" "$tool" --json status
contains "bare: its serial" "\"serial\":\"$bare\"" "$out"
contains "bare: the burnt firmware" '"firmware":"2.05 01.12.2026"' "$out"
stop_unit bare

rm -rf "$work"
finish guest-status
