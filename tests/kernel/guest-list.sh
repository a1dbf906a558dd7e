#!/bin/sh
# Guest script for vm-run: a gadget unit on dummy_hcd becomes /dev/hidraw0
# with the unit's strings in sysfs, `hxr820b list` finds it, and after it
# re-enumerates as a bootloader `list` finds that, with the same serial.
# Nothing answers on /dev/hidg0: list asks the device nothing.
#
#   tests/kernel/vm-run tests/kernel/guest-list.sh [HXR820B-BINARY]
set -eu

here=$(dirname "$(realpath "$0")")
tool=${1:-$here/../../build/bin/hxr820b}
gadget=$here/gadget.sh
serial=KRN0001
failures=0

check() { # WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

contains() { # WHAT NEEDLE TEXT
    case $3 in
    *"$2"*) echo "ok: $1" ;;
    *)
        echo "FAILED: $1: '$2' not in:"
        echo "$3"
        failures=$((failures + 1))
        ;;
    esac
}

# The host side makes the node once usbhid has bound the interface. Under
# software emulation a guest's step takes many times its real length, so the
# limit is on the guest's clock, not a count of tries.
wait_hidraw() { # VENDOR:PRODUCT as in the HID device's name
    read -r now _ </proc/uptime
    deadline=$((${now%.*} + 20))
    while :; do
        for hidraw in /sys/class/hidraw/hidraw*; do
            case $(readlink -f "$hidraw/device") in *":$1."*) return 0 ;; esac
        done
        read -r now _ </proc/uptime
        if [ "${now%.*}" -ge "$deadline" ]; then
            echo "FAILED: no hidraw node for $1 within 20 s"
            exit 1
        fi
        sleep 0.05
    done
}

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
if [ "$failures" -ne 0 ]; then
    echo "guest-list: $failures failed"
    exit 1
fi
echo "guest-list: all passed"
