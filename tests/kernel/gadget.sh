#!/bin/sh
# Plays an HXR820B's USB side inside a vm-run guest: a configfs gadget with
# one HID function, bound to one of dummy_hcd's device controllers, so that
# the guest's host side enumerates it as the real unit would (usbhid,
# hidraw, the USB device's strings in sysfs). The unit's program reads and
# writes the function's /dev/hidgN, 64 bytes a report.
#
#   gadget.sh create NAME SERIAL [sensor|bootloader]
#   gadget.sh bind NAME [UDC]        (UDC: dummy_udc.0 unless told)
#   gadget.sh unbind NAME
#   gadget.sh become NAME sensor|bootloader [UDC]
#                                    unplug, change identity, plug in again
#   gadget.sh hidg NAME              the function's /dev/hidgN
#   gadget.sh remove NAME
set -eu

Gadgets=/sys/kernel/config/usb_gadget
VendorId=0x1781
SensorProductId=0x0c53
BootloaderProductId=0x0c52
Manufacturer=Brimvale

# One vendor-defined collection: a 64-byte input and a 64-byte output
# report, without report ID, as the unit describes itself.
Descriptor='\006\000\377\011\001\241\001\011\002\025\000\046\377\000\165\010\225\100\201\002\011\003\025\000\046\377\000\165\010\225\100\221\002\300'

fail() {
    echo "gadget.sh: $*" >&2
    exit 1
}

identity() { # DIR MODE
    case $2 in
    sensor) pid=$SensorProductId product=HXR820B ;;
    bootloader) pid=$BootloaderProductId product="HXR820B Bootloader" ;;
    *) fail "mode is sensor or bootloader, not $2" ;;
    esac
    echo "$pid" >"$1/idProduct"
    echo "$product" >"$1/strings/0x409/product"
}

# Waits until the host side has taken the device (configured, its USB
# device in sysfs) or let it go, so that the next step does not race the
# hub's work. dummy_udc.N is wired to dummy_hcd.N, whose root hub's port 1
# the device sits on; the UDC's own state stays "configured" after an
# unbind, so only the host side tells. The limit is on the guest's clock:
# under software emulation each try takes many times its real length.
settle() { # UDC attached|detached
    n=${1#dummy_udc.}
    read -r now _ </proc/uptime
    deadline=$((${now%.*} + 20))
    while :; do
        found=$(find /sys/devices/platform/dummy_hcd."$n" -maxdepth 2 -name '*-1' 2>/dev/null)
        state=$(cat "/sys/class/udc/$1/state" 2>/dev/null || echo unknown)
        case $2 in
        attached) [ -n "$found" ] && [ "$state" = configured ] && return 0 ;;
        *) [ -z "$found" ] && return 0 ;;
        esac
        read -r now _ </proc/uptime
        [ "${now%.*}" -lt "$deadline" ] || fail "$1 not $2 within 20 s (state '$state')"
        sleep 0.05
    done
}

[ $# -ge 2 ] || fail "usage: gadget.sh create|bind|unbind|become|hidg|remove NAME ..."
command=$1
name=$2
shift 2
dir=$Gadgets/$name
[ -d "$Gadgets" ] || fail "$Gadgets is missing (configfs, libcomposite)"

case $command in
create)
    [ $# -ge 1 ] || fail "create NAME SERIAL [sensor|bootloader]"
    [ ! -e "$dir" ] || fail "gadget $name exists"
    mkdir "$dir"
    echo "$VendorId" >"$dir/idVendor"
    echo 0x0100 >"$dir/bcdDevice"
    echo 0x0200 >"$dir/bcdUSB"
    mkdir "$dir/strings/0x409"
    echo "$Manufacturer" >"$dir/strings/0x409/manufacturer"
    echo "$1" >"$dir/strings/0x409/serialnumber"
    identity "$dir" "${2:-sensor}"
    mkdir "$dir/configs/c.1"
    echo 100 >"$dir/configs/c.1/MaxPower"
    mkdir "$dir/functions/hid.usb0"
    echo 0 >"$dir/functions/hid.usb0/protocol"
    echo 0 >"$dir/functions/hid.usb0/subclass"
    echo 64 >"$dir/functions/hid.usb0/report_length"
    # shellcheck disable=SC2059 # the descriptor is the format: octal escapes
    printf "$Descriptor" >"$dir/functions/hid.usb0/report_desc"
    ln -s "$dir/functions/hid.usb0" "$dir/configs/c.1/"
    ;;
bind)
    udc=${1:-dummy_udc.0}
    [ -e "/sys/class/udc/$udc" ] || fail "no device controller $udc"
    echo "$udc" >"$dir/UDC"
    settle "$udc" attached
    ;;
unbind)
    udc=$(cat "$dir/UDC")
    [ -n "$udc" ] || fail "gadget $name is not bound"
    echo "" >"$dir/UDC"
    settle "$udc" detached
    ;;
become)
    [ $# -ge 1 ] || fail "become NAME sensor|bootloader [UDC]"
    udc=$(cat "$dir/UDC")
    udc=${2:-${udc:-dummy_udc.0}}
    if [ -n "$(cat "$dir/UDC")" ]; then
        "$0" unbind "$name"
    fi
    identity "$dir" "$1"
    "$0" bind "$name" "$udc"
    ;;
hidg)
    dev=$(cat "$dir/functions/hid.usb0/dev")
    echo "/dev/$(basename "$(readlink "/sys/dev/char/$dev")")"
    ;;
remove)
    if [ -n "$(cat "$dir/UDC")" ]; then
        "$0" unbind "$name"
    fi
    rm "$dir/configs/c.1/hid.usb0"
    rmdir "$dir/configs/c.1/strings/0x409" 2>/dev/null || true
    rmdir "$dir/configs/c.1" "$dir/functions/hid.usb0" "$dir/strings/0x409" "$dir"
    ;;
*) fail "unknown command $command" ;;
esac
