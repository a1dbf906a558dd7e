#!/bin/zsh -f
# Drives the zsh completion in a real interactive zsh on a pseudo-terminal
# (zsh/zpty): compinit in an empty ZDOTDIR with the completion's folder on
# fpath, then Tab at the end of each command line of a table; every match the
# completion adds is written to a file and compared. With "drift", the rows
# help_words.sh reads from the tool instead.
# Usage: zsh -f zsh_completion.zsh COMPLETION_DIR HXR820B WORK_DIR [drift]
compdir=${1:A} tool=${2:A} work=${3:A} mode=${4-} here=${0:A:h}

if ! zsh -n $compdir/_hxr820b || [[ $(head -n 1 $compdir/_hxr820b) != '#compdef hxr820b' ]]; then
  print -r -- "FAIL: $compdir/_hxr820b does not parse or does not start with #compdef hxr820b"
  exit 1
fi

sh $here/fixture.sh $work || exit 1
# No rc file, history or completion dump of the user's own.
export HOME=$work/home ZDOTDIR=$work/home XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
  XDG_STATE_HOME=$work/home/.local/state
path=(${tool:h} $path)
cd $work/files || exit 1

# Sourced by the shell under test: compinit, and a compadd that also writes
# down what it adds (the calls that only filter, -O/-A/-D, pass through), and
# a Tab that adds matches without inserting or listing them and then says so.
cat >$work/setup.zsh <<EOF
PS1='%% '
unsetopt beep
fpath=(${(q)compdir} \$fpath)
autoload -Uz compinit && compinit -u -D
print -r -- "registered:\${_comps[hxr820b]-none}"
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a added
  builtin compadd -O added "\$@"
  (( \$#added )) && print -rl -- \$added >>${(q)work}/matches
  builtin compadd "\$@"
}
_test_done() { compstate[insert]=''; compstate[list]=''; print -n '<<done>>' }
_test_complete() { comppostfuncs=(_test_done); _main_complete }
zle -C test-complete complete-word _test_complete
bindkey '^I' test-complete
print -r -- '<<ready>>'
EOF

zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "source ${(q)work}/setup.zsh"
zpty -r shell reply '*<<ready>>*'
if [[ $reply != *registered:_hxr820b* ]]; then
  print -r -- "FAIL: compinit did not take _hxr820b for hxr820b: ${(q+)reply}"
  exit 1
fi

command_words='burn|calibrate|doctor|help|history|list|provision|read|record|report|status|write'
file_words='a:b.csv|image.bin|my\ settings.xml|out\ dir|sub'
# The line | the matches, '|' between them; none after a lone '|'. File
# names come quoted as they are inserted.
cases="
hxr820b |$command_words
hxr820b --json st|status
hxr820b help |$command_words
hxr820b --json help re|read|record|report
hxr820b record |export|init|sync
hxr820b record export --since=|
hxr820b --lang |da|en
hxr820b --lang=|da|en
hxr820b status --lang=e|en
hxr820b report -o r.pdf --paper=|a4|letter
hxr820b --sim|--simulate
hxr820b --simulate=|bootloader|hub|line|sensor
hxr820b --simulate=sensor,|bootloader|sensor
hxr820b --simulate=sensor,bootloader --serial |SIM0001|SIM0002
hxr820b status --simulate=sensor,bootloader --serial=|SIM0001|SIM0002
hxr820b --simulate= --serial |
../fake/hxr820b --serial |\$(>pwned)|\`>pwned\`|A B
hxr820b write |$file_words
hxr820b burn |$file_words
hxr820b read -o |$file_words
hxr820b provision --settings=m|my\\ settings.xml
hxr820b provision --report-dir |out\\ dir|sub
hxr820b status --interval |
hxr820b calibrate --offset=|
hxr820b report --operator |
hxr820b calibrate --constant-current 4000 --no|
"
# The drift rows: what the tool's --help texts name, neither more nor less.
if [[ $mode == drift ]]; then
  cases=$(sh $here/help_words.sh $tool) || exit 1
fi

failed=0
for row in ${(f)cases}; do
  line=${row%%|*}
  expected=$(print -rl -- ${(s:|:)row#*|} | LC_ALL=C sort -u)
  : >$work/matches
  zpty -w -n shell "$line"$'\t'
  if ! zpty -r shell reply '*<<done>>*'; then
    print -r -- "FAIL: the shell under test is gone at: $line"
    exit 1
  fi
  zpty -w -n shell $'\C-u'
  actual=$(LC_ALL=C sort -u $work/matches)
  if [[ $actual != "$expected" ]]; then
    print -r -- "FAIL: $line"
    print -r -- "  expected: ${expected//$'\n'/ | }"
    print -r -- "  got:      ${actual//$'\n'/ | }"
    failed=1
  fi
done
zpty -d shell

if [[ -e pwned || -e ../fake/pwned ]]; then
  print "FAIL: completing a serial number ran code from it"
  failed=1
fi
(( failed )) || print "all cases pass"
exit $failed
