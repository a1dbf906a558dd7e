#!/bin/sh
# A production station's terminal for the README: xterm on the X server this
# runs under (tests/xvfb-run-ready) shows a prompt, the command as typed and
# what the real hxr820b prints while it provisions a simulated line of four
# units (two sensors updated from 2.04, two bootloaders burnt), until Ctrl+C
# pressed in the terminal ends it with its summary. The window is then saved
# as a PNG. Fails when the session does not come to its summary, exits other
# than 0, or no picture is made.
#
# provision_terminal.sh HXR820B FIRMWARE_IMAGE WORK_FOLDER PNG
set -eu
cli=$(realpath "$1") image=$(realpath "$2") work=$(realpath -m "$3") png=$(realpath -m "$4")
units=4
last=$(printf 'SIM%04d' $units)

rm -rf "$work"
home=$work/home
line=$home/line
log=$work/terminal.log
status=$work/status
mkdir -p "$line/reports" "$(dirname "$png")"
rm -f "$png"
cp "$image" "$line/demo_firmware.bin"
# The settings the line writes: the simulated sensor's own, with a range and
# a name of their own so that every unit gets them written.
"$cli" --simulate read -o "$line/tank3.xml" >"$work/read.log" 2>&1 || { cat "$work/read.log" >&2; exit 1; }
sed -i 's|<Tt1>[^<]*</Tt1>|<Tt1>-20.0</Tt1>|; s|<Tt2>[^<]*</Tt2>|<Tt2>120.0</Tt2>|; s|<Name>[^<]*</Name>|<Name>Tank 3</Name>|' \
    "$line/tank3.xml"
grep -q '<Name>Tank 3</Name>' "$line/tank3.xml"

# The session in the terminal. Its shell catches SIGINT so that Ctrl+C stops
# only hxr820b (which gets the default handling back on exec), then says how
# it ended and stays, so that the window stays as it is.
cat >"$work/session.sh" <<SESSION
trap : INT
PATH=$(dirname "$cli"):\$PATH
cd "$line"
prompt() { printf '\033[1;32moperator@station\033[0m:\033[1;34m~/line\033[0m\$ '; }
command='hxr820b --simulate=line:$units provision --image demo_firmware.bin \\
    --expect-firmware 2.05 --settings tank3.xml --record production.csv \\
    --report-dir reports --operator "K. Jensen"'
prompt
printf '%s\n' "\$command" | sed '2,\$s/^/> /'
code=0
eval "\$command" || code=\$?
prompt
echo \$code >"$status"
exec sleep 600
SESSION

HOME=$home xterm -name hxr820b-session -title 'hxr820b provision' -geometry 100x28+0+0 \
    -fa 'DejaVu Sans Mono' -fs 11 -bg '#1e2127' -fg '#d7dae0' -cr '#d7dae0' +sb -b 12 \
    -xrm '*VT100.color2: #98c379' -xrm '*VT100.color4: #61afef' \
    -xrm '*VT100.color10: #98c379' -xrm '*VT100.color12: #61afef' \
    -l -lf "$log" -e sh "$work/session.sh" &
terminal=$!
trap 'kill $terminal 2>/dev/null || true' EXIT

fail() {
    echo "provision_terminal: $*" >&2
    if [ -f "$log" ]; then
        echo "--- what the terminal showed:" >&2
        cat -v "$log" >&2
    fi
    exit 1
}

# Waits, a minute at most, until the function named $1 is true.
await() {
    tries=0
    until $1; do
        kill -0 $terminal 2>/dev/null || fail "the terminal ended"
        tries=$((tries + 1))
        [ $tries -lt 600 ] || fail "waited in vain for: $2"
        sleep 0.1
    done
}

window_shown() {
    window=$(xdotool search --classname hxr820b-session 2>/dev/null | head -n 1) && [ -n "$window" ]
}
last_unit_done() {
    [ ! -f "$status" ] || fail "hxr820b ended before Ctrl+C"
    grep -aq "^$last  " "$log" 2>/dev/null
}
session_ended() {
    [ -s "$status" ]
}
# xterm draws what it has read when it is idle: the window is still once two
# pictures in a row are the same.
previous=
window_still() {
    shot=$(import -window "$window" ppm:- | md5sum)
    [ "$shot" = "$previous" ] && return
    previous=$shot
    false
}

await window_shown "the terminal's window"
await last_unit_done "unit $last's line"
xdotool windowfocus --sync "$window" key ctrl+c
await session_ended "the end of the session"
[ "$(cat "$status")" = 0 ] || fail "hxr820b exited with status $(cat "$status")"
grep -aEq "^(\^C)?(Provisioned|Klargjort) $units, (failed|fejlede) 0" "$log" || fail "no summary line"
await window_still "the window to be drawn"
import -window "$window" -strip "$png"
[ -s "$png" ] || fail "no picture in $png"
