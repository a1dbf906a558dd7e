#!/bin/sh
# Guest script for vm-run with --controllers 3: three units in bootloader
# mode on three controllers, and burn --all takes each of them once through
# the real stack: a line each, the summary after the stop, and every unit
# back as a sensor with the new firmware and its own serial.
#
#   tests/kernel/vm-run --controllers 3 tests/kernel/guest-burn-all.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)
serials="KRN0031 KRN0032 KRN0033"

n=0
for serial in $serials; do
    start_unit "unit$n" "$serial" bootloader "dummy_udc.$n"
    n=$((n + 1))
done

# The station runs until it is stopped: the stop comes once three units
# have their lines, with a limit on the guest's clock.
timeout 600 "$tool" burn "$build/demo_firmware.bin" --all >"$work/out" 2>"$work/err" &
station=$!
read -r now _ </proc/uptime
deadline=$((${now%.*} + 240))
while [ "$(wc -l <"$work/out")" -lt 3 ]; do
    read -r now _ </proc/uptime
    if [ "${now%.*}" -ge "$deadline" ] || ! kill -0 "$station" 2>/dev/null; then
        echo "FAILED: burn --all did not give three lines within 240 s"
        failures=$((failures + 1))
        break
    fi
    sleep 0.2
done
kill -INT "$station" 2>/dev/null || true
code=0
wait "$station" || code=$?
cat "$work/out"
tail -n 3 "$work/err"
check "burn --all: exit status" 0 "$code"
# The units are taken in the order they show up, which the bus decides.
check "burn --all: a line for each unit" "KRN0031: Update done
KRN0032: Update done
KRN0033: Update done" "$(sed '$d' "$work/out" | sort)"
check "burn --all: the summary" "Burnt 3, failed 0" "$(tail -n 1 "$work/out")"

# Each is back as a sensor with the new firmware; the update ends once the
# image is in, so the sensor may come a moment later.
for serial in $serials; do
    read -r now _ </proc/uptime
    deadline=$((${now%.*} + 30))
    until "$tool" list 2>/dev/null | grep -q "^sensor .* $serial "; do
        read -r now _ </proc/uptime
        [ "${now%.*}" -lt "$deadline" ] || break
        sleep 0.1
    done
    json=$(timeout 60 "$tool" --serial "$serial" --json status 2>&1) || true
    echo "$json"
    contains "$serial: its serial" "\"serial\":\"$serial\",\"deviceId\"" "$json"
    contains "$serial: the burnt firmware" '"firmware":"2.05 01.12.2026"' "$json"
done
list=$("$tool" list 2>&1) || true
echo "$list"
check "no unit left in bootloader mode" "" "$(echo "$list" | grep '^bootloader' || true)"

n=0
for serial in $serials; do
    stop_unit "unit$n"
    n=$((n + 1))
done
rm -rf "$work"
finish guest-burn-all
