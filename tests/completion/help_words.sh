#!/bin/sh
# What the completion has to offer, read from the tool's own --help texts so
# that a command or option added to the tool and not to the completion shows
# up: one row per command line (the cursor at its end), then the words
# expected there, all separated by '|'. Usage: help_words.sh HXR820B
set -eu
tool=$1

# The options of a help text: those in its usage line (the first) and in its
# table, whose rows start with the option; the prose may name other commands'.
options()
{
    awk 'NR == 1 || /^ *(-|\[)/' |
        grep -o -E '(^|[][ ,|(])(--[a-z][a-z-]*|-[a-z])' | sed 's/^[][ ,|(]//'
}
sorted_row() { grep . | LC_ALL=C sort -u | paste -s -d '|' -; }

help=$("$tool" --help)
commands=$(printf '%s\n' "$help" | grep -E '^  [a-z][a-z-]*( |$)' | awk '{ print $1 }')
global=$(printf '%s\n' "$help" | options)
if [ -z "$commands" ] || [ -z "$global" ]; then
    echo "help_words: no commands or options found in '$tool --help'" >&2
    exit 1
fi

echo "hxr820b |$(printf '%s\n' "$commands" | sorted_row)"
echo "hxr820b -|$(printf '%s\n' "$global" | sorted_row)"
for command in $commands; do
    own=$("$tool" "$command" --help | options)
    echo "hxr820b $command -|$(printf '%s\n%s\n' "$global" "$own" | sorted_row)"
done
