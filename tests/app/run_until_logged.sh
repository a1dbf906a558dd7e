#!/bin/sh
# Runs a program until its standard error holds every one of the given log
# texts, then sends it SIGTERM (as a close) and gives back its exit status;
# after LIMIT seconds without them it is stopped all the same, with status
# 124, so a fault costs the limit and a good run only its own time.
#   run_until_logged.sh ERRFILE LIMIT TEXT... -- PROGRAM ARGS...
set -u
errfile=$1
limit=$2
shift 2
texts=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    texts="$texts
$1"
    shift
done
shift
"$@" 2>"$errfile" &
pid=$!
waited=0
while :; do
    all=1
    echo "$texts" | while IFS= read -r text; do
        [ -z "$text" ] && continue
        grep -qF -- "$text" "$errfile" || exit 1
    done || all=0
    [ $all -eq 1 ] && break
    if ! kill -0 $pid 2>/dev/null; then
        wait $pid
        exit $?
    fi
    if [ $waited -ge $((limit * 10)) ]; then
        kill -TERM $pid 2>/dev/null
        wait $pid
        exit 124
    fi
    sleep 0.1
    waited=$((waited + 1))
done
kill -TERM $pid 2>/dev/null
wait $pid
