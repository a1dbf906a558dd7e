#!/bin/bash
# Drives the bash completion the way bash does on Tab: COMP_WORDS and friends
# for a table of command lines (the cursor at the end), and compares what it
# offers; with "drift", for the rows help_words.sh reads from the tool instead.
# Usage: bash_completion.sh COMPLETION_FILE HXR820B WORK_DIR [drift]
set -u
completion=$(realpath "$1")
tool=$(realpath "$2")
work=$(realpath -m "$3")
here=$(dirname "$(realpath "$0")")

sh "$here/fixture.sh" "$work" || exit 1
# No rc file, history or completions of the user's own, nor those of
# /etc/bash_completion.d.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_CACHE_HOME=$work/home/.cache XDG_STATE_HOME=$work/home/.local/state XDG_DATA_DIRS=$work/home/none \
    BASH_COMPLETION_COMPAT_DIR=$work/home/none BASH_COMPLETION_USER_FILE=$work/home/none
PATH=$(dirname "$tool"):$PATH
cd "$work/files" || exit 1

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck disable=SC1090
source "$completion" || exit 1
[[ $(complete -p hxr820b) == "complete -F _hxr820b hxr820b" ]] || {
    echo "FAIL: not registered: $(complete -p hxr820b 2>&1)"
    exit 1
}

# Splits a line into words as bash does for COMP_WORDS: at blanks outside
# quotes, a run of '=' and ':' being a word of its own; a trailing blank
# starts an empty word.
split_line()
{
    local line=$1 c quote='' word='' i
    words=()
    flush() { [[ $word ]] && words+=("$word"); word=''; }
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote ]]; then
            word+=$c
            [[ $c == "$quote" ]] && quote=''
            continue
        fi
        case $c in
            ' ') flush ;;
            [=:])
                [[ $word == [=:]* ]] || flush
                word+=$c
                ;;
            *)
                [[ $word == [=:]* ]] && flush
                case $c in
                    \\) c+=${line:i+1:1} && ((i++)) ;;
                    \' | \") quote=$c ;;
                esac
                word+=$c
                ;;
        esac
    done
    flush
    [[ $line == *' ' ]] && words+=('')
}

# The candidates for a line, sorted, one a line.
complete_line()
{
    local -a words
    split_line "$1"
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _hxr820b hxr820b "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

commands='burn|calibrate|doctor|help|history|list|provision|read|record|report|status|write'
global='--help|--json|--lang|--log|--serial|--simulate|--trace|--version'
files='a:b.csv|image.bin|my settings.xml|out dir|sub'
# The line | the candidates, '|' between them; none after a lone '|'. Every
# command's full list of options is in the drift rows.
cases="
hxr820b |$commands
hxr820b re|read|record|report
hxr820b record |export|init|sync
hxr820b record export --since |
hxr820b record init --role |
hxr820b --simulate |$commands
hxr820b --serial SIM0001 --lang da st|status
hxr820b --sim|--simulate
hxr820b write x -|$global|--dry-run|--operator|--record|--require-db|--station|--yes
hxr820b provision --re|--record|--report-dir|--require-db
hxr820b history SN1 --record |$files
hxr820b history |
hxr820b doctor --l|--lang|--log
hxr820b help |$commands
hxr820b help st|status
hxr820b help status |
hxr820b --lang |da|en
hxr820b status --lang=|da|en
hxr820b --lang=d|da
hxr820b report -o r.pdf --paper |a4|letter
hxr820b report --paper=l|letter
hxr820b --simulate=sensor,bootloader --serial |SIM0001|SIM0002
hxr820b --simulate=sensor,bootloader status --serial=|SIM0001|SIM0002
hxr820b burn image.bin --simulate=bootloader --serial |SIM0001
hxr820b --simulate=sensor,bootloader burn image.bin --serial SIM0002|SIM0002
hxr820b --simulate= --serial |
../fake/hxr820b --serial |A\\ B|\\\$\\(\\>pwned\\)|\\\`\\>pwned\\\`
hxr820b --simulate=|bootloader|hub|line|sensor
hxr820b --simulate=sensor,b|sensor,bootloader
hxr820b --simulate=line,|
hxr820b write |$files
hxr820b write my|my settings.xml
hxr820b write 'my s|my settings.xml
hxr820b burn |$files
hxr820b --json burn i|image.bin
hxr820b burn a:|b.csv
hxr820b read -o |$files
hxr820b report --output=|$files
hxr820b write x --record |$files
hxr820b calibrate --record=i|image.bin
hxr820b provision --settings=m|my settings.xml
hxr820b provision --image |$files
hxr820b provision --report-dir |out dir|sub
hxr820b provision --report-dir=s|sub
hxr820b read -o=|
hxr820b status --interval |
hxr820b status --count=|
hxr820b status --duration |
hxr820b calibrate --offset |
hxr820b calibrate --factor=|
hxr820b calibrate --constant-current |
hxr820b report --operator |
hxr820b provision --expect-firmware |
hxr820b --json=|
hxr820b list |
hxr820b write image.bin |
hxr820b burn image.bin |
"

# The drift rows: what the tool's --help texts name, neither more nor less.
if [[ ${4-} == drift ]]; then
    cases=$(sh "$here/help_words.sh" "$tool") || exit 1
fi

failed=0
while IFS='|' read -r line expected_words; do
    [[ $line ]] || continue
    expected=$(tr '|' '\n' <<<"$expected_words" | sed '/^$/d' | LC_ALL=C sort)
    actual=$(complete_line "$line")
    if [[ $actual != "$expected" ]]; then
        printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$line" "${expected//$'\n'/ | }" "${actual//$'\n'/ | }"
        failed=1
    fi
done <<<"$cases"

if [[ -e pwned || -e ../fake/pwned ]]; then
    echo "FAIL: completing a serial number ran code from it"
    failed=1
fi
((failed)) || echo "all cases pass"
exit $failed
