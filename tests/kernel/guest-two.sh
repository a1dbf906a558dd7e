#!/bin/sh
# Guest script for vm-run --controllers 2: a sensor and a bootloader, each
# on a controller of its own, are both listed, each by its own serial and
# node, and each gadget has its own hidg node for the unit's program.
#
#   tests/kernel/vm-run --controllers 2 tests/kernel/guest-two.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
gadget=$here/gadget.sh
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"

"$gadget" create first KRN0001 sensor
"$gadget" create second KRN0002 bootloader
"$gadget" bind first dummy_udc.0
"$gadget" bind second dummy_udc.1
wait_hidraw 1781:0C53
sensor=/dev/$(basename "$hidraw")
contains "sensor on the first controller" /dummy_hcd.0/ "$(readlink -f "$hidraw/device")"
wait_hidraw 1781:0C52
bootloader=/dev/$(basename "$hidraw")
contains "bootloader on the second controller" /dummy_hcd.1/ "$(readlink -f "$hidraw/device")"
check "hidg nodes differ" "/dev/hidg0 /dev/hidg1" "$("$gadget" hidg first) $("$gadget" hidg second)"

list=$("$tool" --json list 2>&1) || true
echo "$list"
contains "the sensor is listed" "{\"mode\":\"sensor\",\"product\":\"HXR820B\",\"serial\":\"KRN0001\",\"path\":\"$sensor\"}" "$list"
contains "the bootloader is listed" "{\"mode\":\"bootloader\",\"product\":\"HXR820B Bootloader\",\"serial\":\"KRN0002\",\"path\":\"$bootloader\"}" "$list"

"$gadget" remove first
"$gadget" remove second
finish guest-two
