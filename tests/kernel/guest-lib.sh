# shellcheck shell=sh
# Checks shared by the guest scripts: sourced, they count failures in
# $failures and end with finish.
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
wait_hidraw() { # VENDOR:PRODUCT as in the HID device's name; sets $hidraw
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

# Waits until a process has the node open (a report written before the
# reader opens it is lost, and the unit's program needs its node first).
opened() { # PID NODE
    for _ in $(seq 200); do
        for fd in /proc/"$1"/fd/*; do
            [ "$(readlink "$fd")" = "$2" ] && return 0
        done
        sleep 0.05
    done
    echo "FAILED: process $1 never opened $2"
    exit 1
}

# A unit that answers: a gadget made and bound on UDC, with hxr820b-gadget
# playing it (a bare bootloader in bootloader mode). Needs $here (this
# folder), $build and $work; sets $hidg and $player.
start_unit() { # GADGET SERIAL sensor|bootloader UDC [PROGRAM-OPTIONS...]
    unit_name=$1
    unit_serial=$2
    unit_mode=$3
    unit_udc=$4
    shift 4
    # shellcheck disable=SC2154 # $here, $build and $work are the caller's
    "$here/gadget.sh" create "$unit_name" "$unit_serial" "$unit_mode"
    "$here/gadget.sh" bind "$unit_name" "$unit_udc"
    if [ "$unit_mode" = bootloader ]; then
        wait_hidraw 1781:0C52
        set -- --bootloader "$@"
    else
        wait_hidraw 1781:0C53
    fi
    hidg=$("$here/gadget.sh" hidg "$unit_name")
    # shellcheck disable=SC2154
    "$build/bin/hxr820b-gadget" --serial "$unit_serial" --gadget "$unit_name" --udc "$unit_udc" --hidg "$hidg" "$@" \
        2>"$work/$unit_name.log" &
    player=$!
    echo "$player" >"$work/$unit_name.pid"
    opened "$player" "$hidg"
}

stop_unit() { # GADGET
    unit_pid=$(cat "$work/$1.pid")
    kill "$unit_pid" 2>/dev/null || true
    wait "$unit_pid" 2>/dev/null || true
    echo "--- hxr820b-gadget's log"
    cat "$work/$1.log"
    "$here/gadget.sh" remove "$1"
}

finish() { # SCRIPT-NAME
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures failed"
        exit 1
    fi
    echo "$1: all passed"
}

# A unit plugged in while a program already looks for it: its program opens
# the gadget's node before the host side enumerates it, so that the first
# exchange of the waiting program is answered (start_unit starts the program
# only once the host has the node, which suits a program started after it).
# Same arguments and results as start_unit.
plug_unit() { # GADGET SERIAL sensor|bootloader UDC [PROGRAM-OPTIONS...]
    unit_name=$1
    unit_serial=$2
    unit_mode=$3
    unit_udc=$4
    shift 4
    # shellcheck disable=SC2154 # $here, $build and $work are the caller's
    "$here/gadget.sh" create "$unit_name" "$unit_serial" "$unit_mode"
    # The function's node, hidgMINOR, appears once the gadget is bound;
    # the program waits for it.
    unit_dev=$(cat "/sys/kernel/config/usb_gadget/$unit_name/functions/hid.usb0/dev")
    hidg=/dev/hidg${unit_dev#*:}
    [ "$unit_mode" = bootloader ] && set -- --bootloader "$@"
    # shellcheck disable=SC2154
    "$build/bin/hxr820b-gadget" --serial "$unit_serial" --gadget "$unit_name" --udc "$unit_udc" --hidg "$hidg" "$@" \
        2>"$work/$unit_name.log" &
    player=$!
    echo "$player" >"$work/$unit_name.pid"
    "$here/gadget.sh" bind "$unit_name" "$unit_udc"
    opened "$player" "$hidg"
    if [ "$unit_mode" = bootloader ]; then
        wait_hidraw 1781:0C52
    else
        wait_hidraw 1781:0C53
    fi
}

# Waits until FILE holds the line part TEXT at least COUNT times, on the
# guest's clock; fails the script after SECONDS.
wait_logged() { # FILE TEXT COUNT SECONDS
    read -r now _ </proc/uptime
    deadline=$((${now%.*} + $4))
    while [ "$(grep -cF -- "$2" "$1" 2>/dev/null || true)" -lt "$3" ]; do
        read -r now _ </proc/uptime
        if [ "${now%.*}" -ge "$deadline" ]; then
            echo "FAILED: '$2' not logged $3 times within $4 s; the log:"
            cat "$1"
            exit 1
        fi
        sleep 0.1
    done
}

# What the window's scripts share: an X server on display :7 with a
# runtime folder of its own (Qt wants one; the window needs no window
# manager), sets $xvfb; $files for screenshots (the guest's $VM_FILES);
# and $image, the demo image at a path -burn takes (letters, digits and
# :_\./ only).
start_x() {
    # shellcheck disable=SC2034 # the caller's
    files=${VM_FILES:-$work}
    mkdir -p "$files"
    # shellcheck disable=SC2034
    image=$work/firmware.bin
    cp "$build/demo_firmware.bin" "$image"
    export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb DISPLAY=:7
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    # shellcheck disable=SC2034 # the caller's, to end it
    xvfb=$!
    read -r now _ </proc/uptime
    deadline=$((${now%.*} + 60))
    until xdpyinfo >/dev/null 2>&1; do
        read -r now _ </proc/uptime
        if [ "${now%.*}" -ge "$deadline" ]; then
            echo "FAILED: Xvfb did not answer within 60 s"
            cat "$work/xvfb.log"
            exit 1
        fi
        sleep 0.1
    done
}

# The X screen as a PNG in $files (the caller's; its $VM_FILES).
screenshot() { # NAME
    # shellcheck disable=SC2154
    import -window root "$files/$1.png" || echo "FAILED: no screenshot $1"
}

# Ends a window as its close box does (SIGTERM), checks that it ended
# cleanly, and shows its log.
close_window() { # WHAT PID LOG
    kill -TERM "$2"
    window_code=0
    wait "$2" || window_code=$?
    check "$1 ends cleanly" 0 "$window_code"
    echo "--- $1's log"
    cat "$3"
}

# Starts the window (-console and OPTIONS) with its log in LOG and waits
# until it searches for the unit; sets $window to its process.
start_window() { # LOG [OPTIONS...]
    window_log=$1
    shift
    "$build/bin/hxr820b-gui" -console "$@" >/dev/null 2>"$window_log" &
    # shellcheck disable=SC2034 # the caller's
    window=$!
    wait_logged "$window_log" "I No Connection" 1 60
}
