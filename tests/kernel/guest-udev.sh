#!/bin/sh
# Guest script for vm-run: with the real udev running, the package's rule
# gives the sensor's and the bootloader's hidraw nodes mode 0660 and group
# plugdev, and leaves another vendor's HID device as the kernel made it.
# The rule goes into the guest's /etc, which lives in its tmpfs overlay.
#
#   tests/kernel/vm-run tests/kernel/guest-udev.sh
set -eu

here=$(dirname "$(realpath "$0")")
gadget=$here/gadget.sh
rule=$here/../../packaging/70-hxr820b.rules
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"

udevd=/lib/systemd/systemd-udevd
[ -x "$udevd" ] || { echo "FAILED: $udevd is missing (Debian package udev)"; exit 1; }
mkdir -p /etc/udev/rules.d /run/udev
cp "$rule" /etc/udev/rules.d/
"$udevd" --daemon
udevadm settle

access() { # NODE: mode and group as udev left them
    udevadm settle
    stat -c '%a %G' "$1"
}

"$gadget" create unit KRN0001 sensor
"$gadget" bind unit dummy_udc.0
wait_hidraw 1781:0C53
check "the sensor's node" "660 plugdev" "$(access "/dev/$(basename "$hidraw")")"

"$gadget" become unit bootloader
wait_hidraw 1781:0C52
check "the bootloader's node" "660 plugdev" "$(access "/dev/$(basename "$hidraw")")"
"$gadget" remove unit

# Another vendor's device on the same bus: the rule must not reach it.
"$gadget" create other OTHER1 sensor
echo 0x1782 >/sys/kernel/config/usb_gadget/other/idVendor
"$gadget" bind other dummy_udc.0
wait_hidraw 1782:0C53
check "another vendor's node" "600 root" "$(access "/dev/$(basename "$hidraw")")"
"$gadget" remove other

udevadm control --exit
finish guest-udev
