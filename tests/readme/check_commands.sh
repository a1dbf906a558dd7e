#!/bin/sh
# The README's synopsis of the command-line tool names every command that
# `hxr820b --help` lists, so a newcomer reading it finds each one.
#   check_commands.sh README.md HXR820B
set -eu
readme=$1
tool=$2
commands=$("$tool" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || { echo "no commands in $tool --help" >&2; exit 1; }
missing=0
for command in $commands; do
    if ! grep -q "^    hxr820b $command\\b" "$readme"; then
        echo "README.md: no synopsis line '    hxr820b $command ...'" >&2
        missing=1
    fi
done
exit $missing
