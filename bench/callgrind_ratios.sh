#!/bin/sh
# The benchmarks' ratios as ratios of instruction counts: each benchmark runs
# under callgrind, where it counts each contender's calls instead of timing
# them (bench/BenchRatio.h), and this prints, for every ratio the timed run
# prints, the same ratio of instructions per call. The counts are the same
# from run to run whatever else the machine does: the work compared, not the
# machine's mood. Time spent in the kernel (page faults, a file's write) is
# not counted.
# Usage: bench/callgrind_ratios.sh [BUILD [BENCHMARK...]]
#        (BUILD is build; the benchmarks bench_regexp, bench_crc32, bench_xml
#        and bench_trend by default)
set -eu
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- bench_regexp bench_crc32 bench_xml bench_trend
work=$(mktemp -d /tmp/hxr-callgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
for bench; do
    rm -f "$work"/*
    echo "$bench under callgrind (instructions per call):"
    if ! valgrind --tool=callgrind --callgrind-out-file="$work/counts" "$build/bin/$bench" \
        >"$work/stdout" 2>"$work/valgrind.log"; then
        echo "  $bench failed under callgrind:"
        sed 's/^/    /' "$work/valgrind.log" "$work/stdout"
        status=1
        continue
    fi
    # Each counted contender is one dump, "hxr-bench CALLS NAME"; each ratio
    # a line "callgrind-ratio<TAB>LABEL<TAB>NUMERATOR<TAB>DENOMINATOR".
    awk -F'\t' '
        FILENAME != stdout && /^desc: Trigger: Client Request: hxr-bench / {
            split($0, word, " ")
            calls = word[6]
            name = $0
            sub(/^desc: Trigger: Client Request: hxr-bench [0-9]+ /, "", name)
        }
        FILENAME != stdout && /^summary: / && name != "" {
            split($0, word, " ")
            per[name] = word[2] / calls
            name = ""
        }
        FILENAME == stdout && $1 == "callgrind-ratio" {
            ++lines
            if (!($3 in per) || !($4 in per) || per[$4] == 0) {
                printf "  %-46s  not counted\n", $2
                next
            }
            printf "  %-46s %8.2f  (%.0f / %.0f)\n", $2, per[$3] / per[$4], per[$3], per[$4]
        }
        END { if (!lines) print "  no ratios: built without valgrind/callgrind.h?" }
    ' stdout="$work/stdout" "$work"/counts* "$work/stdout"
done
exit $status
