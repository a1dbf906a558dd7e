#!/bin/sh
# Guest script for vm-run: with the real udev running, the package's rule
# gives the sensor's and the bootloader's hidraw nodes mode 0660 and group
# plugdev, and leaves another vendor's HID device as the kernel made it.
# A member of plugdev then uses an answering unit; a user who is not gets
# the tool's access message, and doctor tells why. The rule and the users go
# into the guest's /etc, which lives in its tmpfs overlay.
#
#   tests/kernel/vm-run tests/kernel/guest-udev.sh [BUILD-DIR]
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

# Access as the rule means it: a member of plugdev uses the unit, anyone else
# is told why not, by the tool and by doctor. The users go into the
# overlay's /etc; each gets a home of its own for what the tool keeps.
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
work=$(mktemp -d)
chmod 755 "$work"
useradd --no-create-home --groups plugdev member
useradd --no-create-home outsider
as() { # USER COMMAND...: $out and $code; the output is shown
    user=$1
    shift
    mkdir -p "$work/home-$user"
    chown "$user" "$work/home-$user"
    code=0
    out=$(HOME=$work/home-$user timeout 60 setpriv --reuid "$user" --regid "$user" --init-groups "$@" 2>&1) || code=$?
    echo "$out"
}
start_unit unit KRN0001 sensor dummy_udc.0
udevadm settle
node=/dev/$(basename "$hidraw")

as member "$tool" --json status
check "member: status" 0 "$code"
contains "member: the unit's serial" '"serial":"KRN0001"' "$out"
as member "$tool" read --json
check "member: read" 0 "$code"
contains "member: the settings" '"name":"HXR820B"' "$out"

as member "$tool" list
contains "member: list" "sensor      HXR820B            KRN0001    $node" "$out"

# The tool's own words, in both languages.
as outsider "$tool" list
check "outsider: list finds nothing" 3 "$code"
contains "outsider: list names the node" "no access   $node" "$out"
as outsider "$tool" status
check "outsider: status fails as not found" 3 "$code"
check "outsider: the access message" "hxr820b: A sensor is connected, but this user may not open it ($node).
Install the udev rule 70-hxr820b.rules that comes with the package, then plug the sensor in again." "$out"
as outsider "$tool" --lang da read
check "outsider: read fails as not found" 3 "$code"
check "outsider: the message in Danish" "hxr820b: $(printf 'En sensor er tilsluttet, men denne bruger m\303\245 ikke \303\245bne den')" \
    "$(echo "$out" | sed -n '1s/ (.*//p')"
# doctor: the rule is there and applied, the user is not in the group.
as outsider "$tool" doctor
check "outsider: doctor finds nothing usable" 3 "$code"
for line in "  access:       not for this user" "  usable:       no" "group plugdev: outsider is not a member" \
    "- Run the tool in a session at the machine (not over SSH or from a service): the rule's uaccess gives the user at the machine access" \
    "- Or add outsider to the group plugdev (access also without a local session): sudo adduser outsider plugdev, then log in again" \
    "hxr820b: A sensor was found at $node, but this user may not open it"; do
    contains "outsider: doctor says '$line'" "$line" "$out"
done
as outsider "$tool" --lang da doctor
contains "outsider: doctor's advice in Danish" \
    "- Eller meld outsider ind i gruppen plugdev (adgang ogs$(printf '\303\245') uden lokal session): sudo adduser outsider plugdev, og log ind igen" \
    "$out"
contains "outsider: doctor's reason in Danish" \
    "hxr820b: $(printf 'En sensor er fundet p\303\245 %s, men denne bruger m\303\245 ikke \303\245bne den' "$node")" "$out"
as outsider "$tool" --json doctor
contains "outsider: doctor --json" '"access":"denied","ruleApplied":true,' "$out"
contains "outsider: doctor --json's group" '"group":{"name":"plugdev","state":"notMember","user":"outsider"}' "$out"
as member "$tool" doctor
check "member: doctor finds it usable" 0 "$code"
contains "member: doctor's group" "group plugdev: member is a member" "$out"
stop_unit unit
rm -rf "$work"

udevadm control --exit
finish guest-udev
