#!/bin/sh
# Checks a manual page against the program it describes, so that neither
# drifts from the other:
#   - the options the page defines (in OPTIONS, and per command in COMMANDS)
#     are exactly those --help prints (and each command's --help);
#   - its commands are those --help lists;
#   - it names the version --version prints;
#   - man formats it without a warning (as lintian runs it).
#   check_page.sh PAGE.1.gz PROGRAM
set -eu
page=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The texts compared are the English ones, whatever the locale the tests run in.
export LC_ALL=C.UTF-8
unset LANG LC_MESSAGES

# Option words at the start of a help line: "  -o, --output FILE  ..." gives
# -o and --output; "  --simulate[=LIST] ..." gives --simulate.
help_options() {
    awk '/^ +-/ {
        line = $0
        sub(/^ +/, "", line)
        while (match(line, /^-[-A-Za-z0-9]+/)) {
            print substr(line, 1, RLENGTH)
            line = substr(line, RLENGTH + 1)
            sub(/^\[=[A-Z]+\]/, "", line)
            if (line !~ /^, -/) break
            sub(/^, /, "", line)
        }
    }'
}

"$program" --help > "$work/help"
# The commands, from the "Commands:" block of the general help.
awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' \
    "$work/help" > "$work/commands"
# The general options: from the "Options" block when there are commands,
# otherwise every option line.
if [ -s "$work/commands" ]; then
    awk '/^Options/ { on = 1; next } on && /^$/ { on = 0 } on' "$work/help" | help_options |
        sed 's/^/global /' > "$work/help-options"
    while read -r command; do
        "$program" "$command" --help | help_options | sed "s/^/$command /" >> "$work/help-options"
    done < "$work/commands"
else
    help_options < "$work/help" | sed 's/^/global /' > "$work/help-options"
fi

# The page's definitions: a term line is the line before ".RS 4"; its scope
# is the OPTIONS section (global) or the command of the COMMANDS subsection.
zcat "$page" | awk '
    /^\.SH / { section = $2; scope = (section == "OPTIONS") ? "global" : ""; next }
    /^\.SS / && section == "COMMANDS" { scope = $2; print $2 > "/dev/stderr"; next }
    /^\.RS/ && scope != "" && previous ~ /^\\fB-/ {
        term = previous
        gsub(/\\f[BIR]/, "", term)
        n = split(term, words, /[ ,\[]+/)
        for (i = 1; i <= n; ++i) if (words[i] ~ /^-/) print scope, words[i]
    }
    { previous = $0 }' > "$work/page-options" 2> "$work/page-commands"

status=0
compare() { # what, expected (from the program), found (in the page)
    sort -u "$2" > "$work/a"
    sort -u "$3" > "$work/b"
    if ! cmp -s "$work/a" "$work/b"; then
        echo "$page: the $1 differ from $program's (- only in --help, + only in the page):"
        diff "$work/a" "$work/b" | sed -n 's/^</ -/p; s/^>/ +/p'
        status=1
    fi
}
compare options "$work/help-options" "$work/page-options"
compare commands "$work/commands" "$work/page-commands"
[ -s "$work/page-options" ] || { echo "$page: no options found in the page"; status=1; }

version=$("$program" --version | awk '{ print $NF }')
zcat "$page" | grep -q "^\.TH .*\"hxr820b $version\"" ||
    { echo "$page: its header does not name version $version"; status=1; }

MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2> "$work/warnings" > /dev/null
if [ -s "$work/warnings" ]; then
    echo "$page: man warns:"
    cat "$work/warnings"
    status=1
fi
[ "$status" -eq 0 ] && echo "$page: $(wc -l < "$work/page-options") options as $program prints them"
exit "$status"
