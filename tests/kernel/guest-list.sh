#!/bin/sh
# Guest script for vm-run: a gadget unit on dummy_hcd becomes /dev/hidraw0
# with the unit's strings in sysfs, `hxr820b list` finds it, and after it
# re-enumerates as a bootloader `list` finds that, with the same serial.
# Nothing answers on /dev/hidg0: list asks the device nothing.
#
#   tests/kernel/vm-run tests/kernel/guest-list.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
gadget=$here/gadget.sh
serial=KRN0001
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"

"$gadget" create unit "$serial" sensor
"$gadget" bind unit dummy_udc.0
wait_hidraw 1781:0C53
check "hidg node" /dev/hidg0 "$("$gadget" hidg unit)"

node=$(basename "$hidraw")
check "hidraw node" hidraw0 "$node"
[ -c "/dev/$node" ] || { echo "FAILED: /dev/$node is no character device"; failures=$((failures + 1)); }
usb=$(readlink -f "$hidraw/device/../..")
contains "USB device under dummy_hcd" /devices/platform/dummy_hcd.0/usb1/1-1 "$usb"
check "idVendor" 1781 "$(cat "$usb/idVendor")"
check "idProduct" 0c53 "$(cat "$usb/idProduct")"
check "serial" "$serial" "$(cat "$usb/serial")"
check "product" HXR820B "$(cat "$usb/product")"
check "manufacturer" Brimvale "$(cat "$usb/manufacturer")"

list=$("$tool" list 2>&1) || true
echo "$list"
contains "list shows the sensor" "sensor" "$list"
contains "list shows the serial" "$serial" "$list"
contains "list shows the node" "/dev/hidraw0" "$list"
json=$("$tool" --json list 2>&1) || true
echo "$json"
contains "json list" "{\"mode\":\"sensor\",\"product\":\"HXR820B\",\"serial\":\"$serial\",\"path\":\"/dev/hidraw0\"}" "$json"

# The unit restarts into its bootloader: it leaves the bus and comes back
# with another product ID.
"$gadget" become unit bootloader
wait_hidraw 1781:0C52
usb=$(readlink -f "$hidraw/device/../..")
check "bootloader idProduct" 0c52 "$(cat "$usb/idProduct")"
check "bootloader serial" "$serial" "$(cat "$usb/serial")"
list=$("$tool" list 2>&1) || true
echo "$list"
contains "list shows the bootloader" "bootloader" "$list"
contains "list shows the bootloader's serial" "$serial" "$list"

"$gadget" remove unit
finish guest-list
