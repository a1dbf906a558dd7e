#!/bin/sh
# Guest script for vm-run: a bootloader pulled out during its update, through
# the real kernel. Each case is a bare bootloader (burnt at once, with no
# start wait) that hxr820b-gadget pulls out at one step; the update's retries
# decide the end. Pulled at a block (0 or 111) and back after a reset, the
# retry burns it and the unit comes up as the sensor with the new firmware;
# pulled for good (at block 55) every retry finds no bootloader. Pulled
# during the verify or at the boot, a reset starts the burnt firmware: the
# retries find no bootloader, though the sensor is back with the image.
#
#   tests/kernel/vm-run tests/kernel/guest-pulls.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
image=$build/demo_firmware.bin
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

# Burns a bare bootloader that has FAULTS; $out holds what the tool printed
# on standard output, $err its messages and log (no debug lines), $code its
# exit status.
burn_with() { # NAME SERIAL FAULT-OPTIONS...
    name=$1
    serial=$2
    shift 2
    start_unit "$name" "$serial" bootloader dummy_udc.0 "$@"
    read -r before _ </proc/uptime
    code=0
    timeout 120 "$tool" --log burn "$image" >"$work/out" 2>"$work/err" || code=$?
    read -r after _ </proc/uptime
    out=$(cat "$work/out")
    err=$(grep " [IW] \|^hxr820b:" "$work/err" || true)
    echo "--- $name, $*: exit status $code after $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", b - a }') s"
    echo "$out"
    echo "$err"
}

lines() { # LINE: how often the log has it
    printf '%s\n' "$err" | grep -c -- "$1" || true
}

# The unit is back as the sensor, with the new firmware.
sensor_back() { # WHAT
    wait_hidraw 1781:0C53
    status=$(timeout 30 "$tool" --json status 2>&1) || true
    echo "$status"
    contains "$1: back as the sensor" "\"serial\":\"$serial\"" "$status"
    contains "$1: with the new firmware" '"firmware":"2.05 01.12.2026"' "$status"
}

# Block N is the (N+1)th block the unit takes: BLOCK COUNT SERIAL.
for case in "0 1 KRN0150" "111 112 KRN0151"; do
    # shellcheck disable=SC2086 # three words
    set -- $case
    block=$1
    burn_with "block$block" "$3" --fault "boot-unplug-at-block=$2" --fault boot-unplug-absent-micros=300000
    check "block $block: exit status" 0 "$code"
    contains "block $block: done" "Update done" "$out"
    check "block $block: the attempt failed" 1 "$(lines ' W Error burning uP flash: ')"
    check "block $block: one retry" "1 0" "$(lines 'Update failed, retry 1') $(lines 'retry 2')"
    sensor_back "block $block"
    stop_unit "block$block"
done

burn_with block55 KRN0155 --fault boot-unplug-at-block=56
check "block 55, for good: exit status" 1 "$code"
contains "block 55, for good: the result" "Updating firmware failed (00000003): no bootloader was found" "$err"
check "block 55, for good: the burn failed" 1 "$(lines ' W Error burning uP flash: ')"
check "block 55, for good: both retries" "1 1 2" \
    "$(lines 'retry 1') $(lines 'retry 2') $(lines ' W Error opening communication')"
stop_unit block55

# An attempt asks for the TargetInfo twice before its burn: the third is the
# verify's.
burn_with verify KRN0160 --fault boot-unplug-at-target-info=3 --fault boot-unplug-absent-micros=300000
check "verify: exit status" 1 "$code"
contains "verify: the result" "Updating firmware failed (00000003): no bootloader was found" "$err"
check "verify: it failed after the burn" "1 1" "$(lines ' I Verify UserValid') $(lines ' W Error burning uP flash: ')"
check "verify: no bootloader on the retries" 2 "$(lines ' W Error opening communication')"
sensor_back "verify"
stop_unit verify

burn_with boot KRN0161 --fault boot-unplug-at-boot=1 --fault boot-unplug-absent-micros=300000
check "boot: exit status" 1 "$code"
contains "boot: the result" "Updating firmware failed (00000003): no bootloader was found" "$err"
check "boot: the boot failed" 1 "$(lines ' W Error booting uP: ')"
check "boot: no bootloader on the retries" 2 "$(lines ' W Error opening communication')"
sensor_back "boot"
stop_unit boot

rm -rf "$work"
finish guest-pulls
