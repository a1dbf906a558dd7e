#!/bin/sh
# The folder a completion test works in: home/ for the test shell's HOME,
# files/ with the names file completion has to offer (blanks, a colon, a
# sub-folder) and fake/hxr820b, a program that reports serial numbers a shell
# would like to run. Usage: fixture.sh WORK_DIR
set -eu
work=$1
rm -rf "$work"
mkdir -p "$work/home" "$work/files/sub" "$work/files/out dir" "$work/fake"
cd "$work/files"
touch "my settings.xml" image.bin a:b.csv sub/inner.csv
cat >"$work/fake/hxr820b" <<'FAKE'
#!/bin/sh
printf '%s' '{"devices":[{"mode":"sensor","serial":"$(>pwned)"},{"serial":"`>pwned`"},{"serial":"A B"},{"serial":"X\"Y"}],"noAccess":[{"serial":"NOPE"}],"inUse":[]}'
FAKE
chmod +x "$work/fake/hxr820b"
