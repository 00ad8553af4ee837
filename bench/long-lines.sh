#!/usr/bin/env bash
# Lines far longer than the reader's block: time, peak RSS and the exact
# output of each case, with a PASS or FAIL line per target.
#
#   1 GiB line   x...x=x...x (512 MiB each side), x = L R: exactly L...L=R...R
#                CR LF, peak RSS under 48 MiB
#   64 MiB line  the same shape, 32 MiB each side
#   10 GiB line  a sparse file (truncate -s): NUL bytes only, so one empty
#                line; with --tail also a 10 GiB sparse line ending in "x=x"
#                (writes a 10 GiB output; only where the disk has room)
#   16 MiB line  a...ac, search a, before a, after b, find "ac", a^3999 c and
#                a^99999 c: the last at most 4 times the time of "ac"
#
#   bench/long-lines.sh [--skip-10g] [--tail] [--runs N]
#
# TIRVOKAL=path/to/tirvokal takes that binary instead of building the release
# preset. Inputs and outputs go to bench/out/long-lines/ and are removed at
# the end, except the report (bench/out/report-long-lines.txt).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${BENCH_OUT:-$here/out}
work=$out/long-lines
report=$out/report-long-lines.txt
rss_limit_kib=$((48 * 1024))

skip_10g=false
with_tail=false
runs=3
while [ $# -gt 0 ]; do
    case $1 in
        --skip-10g) skip_10g=true ;;
        --tail) with_tail=true ;;
        --runs)
            runs=$2
            shift
            ;;
        -h | --help)
            awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        *)
            echo "unknown option $1 (see --help)" >&2
            exit 1
            ;;
    esac
    shift
done

say() { printf '[long-lines] %s\n' "$*" >&2; }
if [ ! -x /usr/bin/time ]; then
    say "installing time"
    apt-get install -y -qq time >/dev/null
fi

mkdir -p "$work" "$out/bin"
if [ -z "${TIRVOKAL:-}" ]; then
    say "building the release preset"
    (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tirvokal >/dev/null)
    TIRVOKAL=$repo/build/release/tirvokal
fi
binary=$out/bin/tirvokal-long-lines
cp "$TIRVOKAL" "$binary"
trap 'rm -rf "$work"' EXIT

failures=0
: >"$report"
line() { printf '%s\n' "$*" | tee -a "$report"; }
verdict() { # verdict NAME CONDITION-TEXT OK
    if [ "$3" = true ]; then
        line "PASS  $1: $2"
    else
        line "FAIL  $1: $2"
        failures=$((failures + 1))
    fi
}

# n bytes of one byte value.
bytes() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# run NAME INPUT ARGS...: the best of $runs timed runs; sets seconds and rss
# (KiB, the largest of the runs).
run() {
    local name=$1 input=$2
    shift 2
    seconds= rss=0
    local i
    for ((i = 0; i < runs; i++)); do
        rm -f "$work/tirvokal.out"
        (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$binary" "$input" "$@" >"$work/stdout.txt")
        local t m
        read -r t m <"$work/time.txt"
        if [ -z "$seconds" ] || awk -v a="$t" -v b="$seconds" 'BEGIN { exit !(a < b) }'; then
            seconds=$t
        fi
        [ "$m" -gt "$rss" ] && rss=$m
    done
    line "$(printf '%-34s %8.2f s %8d KiB' "$name" "$seconds" "$rss")"
}

# exact NAME: tirvokal.out against the expected stream on stdin.
exact() {
    if cmp -s - "$work/tirvokal.out"; then
        verdict "$1" "output exact" true
    else
        verdict "$1" "output exact" false
    fi
}

rss_below() { # rss_below NAME
    verdict "$1" "peak RSS $rss KiB < $rss_limit_kib KiB" "$([ "$rss" -lt "$rss_limit_kib" ] && echo true || echo false)"
}

half_gib=$((512 * 1024 * 1024))
half_64=$((32 * 1024 * 1024))

say "64 MiB line"
{ bytes $half_64 x; printf '='; bytes $half_64 x; printf '\n'; } >"$work/line64"
run "64 MiB x...x=x...x, x = L R" line64 x = L R
{ bytes $half_64 L; printf '='; bytes $half_64 R; printf '\r\n'; } | exact "64 MiB line"
rss_below "64 MiB line"
rm -f "$work/line64"

say "1 GiB line"
{ bytes $half_gib x; printf '='; bytes $half_gib x; printf '\n'; } >"$work/line1g"
run "1 GiB x...x=x...x, x = L R" line1g x = L R
{ bytes $half_gib L; printf '='; bytes $half_gib R; printf '\r\n'; } | exact "1 GiB line"
rss_below "1 GiB line"
rm -f "$work/line1g" "$work/tirvokal.out"

if [ "$skip_10g" = false ]; then
    say "10 GiB sparse line"
    truncate -s 10G "$work/sparse"
    run "10 GiB of NUL (sparse), x = L R" sparse x = L R
    printf '\r\n' | exact "10 GiB sparse line"
    rss_below "10 GiB sparse line"
    if [ "$with_tail" = true ]; then
        avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
        if [ "$avail_kib" -gt $((12 * 1024 * 1024)) ]; then
            printf 'x=x' | dd of="$work/sparse" bs=1 seek=$((10 * 1024 * 1024 * 1024)) conv=notrunc status=none
            run "10 GiB NUL...x=x (sparse), x = L R" sparse x = L R
            { head -c $((10 * 1024 * 1024 * 1024)) /dev/zero; printf 'L=R\r\n'; } | exact "10 GiB sparse line, tail"
            rss_below "10 GiB sparse line, tail"
        else
            line "SKIP  10 GiB sparse line, tail: under 12 GiB free"
        fi
    fi
    rm -f "$work/sparse" "$work/tirvokal.out"
fi

say "16 MiB line against the length of find"
line_length=$((16 * 1024 * 1024))
{ bytes $((line_length - 1)) a; printf 'c\n'; } >"$work/line16"
base=
for n in 1 3999 99999; do
    find_text="$(bytes $n a)c"
    run "16 MiB a...ac, find a^$n c" line16 a "$find_text" a b
    # Occurrences up to the start of the last find get `before`, the rest `after`.
    before=$((line_length - n))
    { bytes $before a; bytes $((line_length - 1 - before)) b; printf 'c\r\n'; } | exact "16 MiB line, find a^$n c"
    rss_below "16 MiB line, find a^$n c"
    if [ -z "$base" ]; then
        base=$seconds
    else
        ratio=$(awk -v a="$seconds" -v b="$base" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 4 ? "true" : "false") }')
        verdict "16 MiB line, find a^$n c" "${ratio}x the time with find \"ac\" (at most 4x)" "$ok"
    fi
done

line ""
line "report: bench/out/report-long-lines.txt; $failures target(s) failed"
[ "$failures" -eq 0 ]
