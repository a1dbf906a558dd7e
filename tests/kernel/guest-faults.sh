#!/bin/sh
# Guest script for vm-run: hxr820b-gadget's faults reach the tool through
# the real kernel. A broken sensor element shows in the status; chatter
# (a device text and a status report before every reply) leaves the
# answers as they are. Then the link's faults, one status exchange each: a
# short reply, none, a late one and a flood of status reports before one
# all end as a failed exchange does (the message, no hang, no retry) or, for
# the flood, with the reply; a pull during an exchange fails it, and the
# status works again once the unit is back. A flood between the readings of
# a watch overflows hidraw's queue and costs no reading.
#
#   tests/kernel/vm-run tests/kernel/guest-faults.sh [BUILD-DIR]
set -eu

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-$here/../../build}")
tool=$build/bin/hxr820b
serial=KRN0003
# shellcheck source=tests/kernel/guest-lib.sh
. "$here/guest-lib.sh"
work=$(mktemp -d)

start_unit unit "$serial" sensor dummy_udc.0 --fault sensor-break --fault chatter

json=$("$tool" --json status 2>&1) || true
echo "$json"
contains "the serial, past the chatter" "\"serial\":\"$serial\"" "$json"
contains "the sensor error" '"sensorError":true' "$json"
contains "no temperature" '"temperature":null' "$json"
# A broken element drives 3.6 mA, below the live range.
contains "the fault current" '"loopCurrent":3.600' "$json"
settings=$("$tool" read --json 2>&1) || true
echo "$settings"
contains "the settings, past the chatter" '"name":"HXR820B"' "$settings"

stop_unit unit

# Runs one status with the log; $out holds what it printed on standard
# output, $err the log, $code its exit status, $took its seconds (guest's
# clock).
status() { # WHAT
    read -r before _ </proc/uptime
    code=0
    timeout 30 "$tool" --log --json status >"$work/out" 2>"$work/err" || code=$?
    read -r after _ </proc/uptime
    took=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", b - a }')
    out=$(cat "$work/out")
    err=$(grep -v " D " "$work/err" || true)
    echo "--- $1: exit status $code after $took s"
    echo "$out"
    echo "$err"
}
# A failed exchange: the tool's message and the log's line, once (the
# exchange is not tried again).
failed() { # WHAT LOG-LINE
    check "$1: exit status" 1 "$code"
    contains "$1: the message" '"error":"Communication failed"' "$out"
    check "$1: logged once" 1 "$(printf '%s\n' "$err" | grep -c " W $2\$")"
}
answered() { # WHAT
    check "$1: exit status" 0 "$code"
    contains "$1: the unit" "\"serial\":\"$link\"" "$out"
}

# Each status sends one report and gets one back; the faults count them
# (the flood's reports count as the unit's too).
link=KRN0004
start_unit link "$link" sensor dummy_udc.0 --fault short-report=1 --fault short-bytes=32 --fault drop-report=2 \
    --fault delay-report=3 --fault delay-micros=1500000 --fault flood-at=5 --fault flood-reports=300 \
    --fault unplug-at=6 --fault replug-micros=500000
# A short report never reaches hidraw: the HID core drops it ("too short"),
# so the exchange times out.
status "a reply cut to 32 bytes"
failed "short reply" "SendReceive error"
status "no reply"
failed "no reply" "SendReceive error"
status "a reply 1.5 s late"
failed "late reply" "SendReceive error"
status "the next exchange"
answered "after the late reply"
# More than hidraw keeps: while the exchange waits the tool reads them as
# they come, sets them aside and takes the reply; should hidraw have had to
# drop the reply, the exchange times out instead. Never is a status report
# taken for the reply.
status "300 status reports before the reply"
if [ "$code" -eq 0 ]; then
    answered "flood"
else
    failed "flood, the reply lost" "SendReceive error"
fi
check "flood: no report taken for the reply" 0 "$(printf '%s\n' "$err" | grep -c "Reply error\|CRC error")"
status "pulled out when the request arrives"
failed "pulled out" "SendReceive error"
wait_hidraw 1781:0C53
status "back after 0.5 s"
answered "after the replug"
stop_unit link

# Between the readings of a watch the tool reads nothing: 300 status reports
# sent after a reply fill hidraw's queue, which drops the rest, and the next
# reading still gets its own reply.
flood=KRN0006
start_unit flood "$flood" sensor dummy_udc.0 --fault flood-at=2 --fault flood-reports=300 --fault flood-after-answer
code=0
timeout 60 "$tool" --log --json status --watch --count 3 --interval 1000 >"$work/out" 2>"$work/err" || code=$?
cat "$work/out"
grep -v " D " "$work/err" || true
check "flood between readings: exit status" 0 "$code"
check "flood between readings: three readings" 3 "$(grep -c "\"serial\":\"$flood\"" "$work/out")"
check "flood between readings: no exchange failed" 0 "$(grep -c " W " "$work/err")"
stop_unit flood

stalled=KRN0005
start_unit stalled "$stalled" sensor dummy_udc.0 --fault stalled
status "a unit that takes the request and never answers"
failed "stalled" "SendReceive error"
stop_unit stalled

rm -rf "$work"
finish guest-faults
