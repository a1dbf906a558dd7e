#!/bin/sh
# Guest script for vm-run: hxr820b-gadget plays the simulated sensor on the
# gadget's /dev/hidg0, and the tool on /dev/hidraw0 talks to it through the
# real kernel: status and read show the simulated sensor's values, list and
# doctor the USB device's strings, calibrate changes the current output, burn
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

# list and doctor show the USB device's own strings, as the gadget gives
# them: the HID device's name in the uevent would be "Brimvale HXR820B", and
# it has no manufacturer.
strings=/sys/kernel/config/usb_gadget/unit/strings/0x409
manufacturer=$(cat "$strings/manufacturer")
product=$(cat "$strings/product")
check "the gadget's serial" "$serial" "$(cat "$strings/serialnumber")"
run "list" "$tool" list
contains "list: the sensor's line" "sensor      $product            $serial    /dev/hidraw0" "$out"
run "list --json" "$tool" --json list
contains "list: the USB product string" "\"devices\":[{\"mode\":\"sensor\",\"product\":\"$product\",\"serial\":\"$serial\",\"path\":\"/dev/hidraw0\"}]" "$out"
run "doctor" "$tool" doctor
for line in "  ID:           1781:0c53" "  manufacturer: $manufacturer" "  product:      $product" "  serial:       $serial" \
    "  interface:    0" "  matches:      sensor" "  access:       read and write" \
    "  reports:      unnumbered, input 64 bytes, output 64 bytes (as expected)" "  usable:       yes"; do
    contains "doctor: '$line'" "$line" "$out"
done
run "doctor --json" "$tool" --json doctor
contains "doctor --json: the node" "\"manufacturer\":\"$manufacturer\",\"product\":\"$product\",\"serial\":\"$serial\",\"interface\":0,\"matches\":\"sensor\",\"access\":\"granted\"" "$out"
# No udev rule in this guest: root opens the node all the same.
contains "doctor --json: no rule" '"rule":{"installed":false,' "$out"
contains "doctor --json: found" '"found":true}' "$out"

# The current output's calibration: the factory's, then a change that the
# loop current shows (4000 uA * 1.00210 - 25 uA = 3983 uA), then back.
micro=$(printf '\302\265')
run "calibrate" "$tool" --lang da calibrate
check "calibrate: the factory calibration" "$(printf 'Offset: 0 uA\nFaktor: 1.00000\nKonstant str\303\270m: 12000 uA\nKonstant str\303\270m mode: fra')" "$out"
run "calibrate a change" "$tool" calibrate --offset -25 --factor 1.00210 --constant-current 4000
check "calibrate: written" "$(printf 'Offset: -25 uA\nFactor: 1.00210\nConstant current: 4000 uA\nConstant current mode: on\nWritten and verified')" "$out"
run "calibrate --json" "$tool" --json calibrate
contains "calibrate: read back" "\"serial\":\"$serial\",\"offset\":-25,\"factor\":1.00210,\"constantCurrent\":4000,\"currentUnit\":\"${micro}A\",\"constantCurrentMode\":true,\"written\":false}" "$out"
run "status in constant-current mode" "$tool" --json status
contains "calibrate: the loop current" '"loopCurrent":3.983,' "$out"
run "calibrate back" "$tool" --json calibrate --offset 0 --factor 1 --no-constant-current
contains "calibrate: back" '"offset":0,"factor":1.00000,"constantCurrent":4000,"currentUnit":"'"$micro"'A","constantCurrentMode":false,"written":true}' "$out"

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
run "doctor on the bare bootloader" "$tool" --lang da doctor
for line in "  ID:          1781:0c52" "  produkt:     HXR820B Bootloader" "  serienummer: $bare" \
    "  passer til:  bootloader" "  brugbar:     ja"; do
    contains "bare: doctor says '$line'" "$line" "$out"
done
run "burn of the bare bootloader" timeout 300 "$tool" burn "$image"
wait_hidraw 1781:0C53
run "status --json after the bare burn" "$tool" --json status
contains "bare: its serial" "\"serial\":\"$bare\"" "$out"
contains "bare: the burnt firmware" '"firmware":"2.05 01.12.2026"' "$out"
stop_unit bare

rm -rf "$work"
finish guest-status
