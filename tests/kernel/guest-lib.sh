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
