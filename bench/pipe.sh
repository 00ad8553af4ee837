#!/usr/bin/env bash
# Input through a pipe against the same bytes from a file: time and peak RSS
# of each, beside `cat FILE | cat` (the pipe's own cost), and a line longer
# than the block through a pipe (kept in the scratch file while it is
# scanned), whose output must be the file's byte for byte.
#
#   bench/pipe.sh [--runs N] [--mib M]
#
# The corpus is M MiB (default 512) of the system headers under /usr/include,
# the long line 256 MiB of x ending in "=x". TIRVOKAL=path/to/tirvokal takes
# that binary instead of building the release preset. Everything goes to
# bench/out/pipe/ and is removed at the end.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${BENCH_OUT:-$here/out}/pipe
runs=5
mib=512
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift ;;
        --mib) mib=$2; shift ;;
        *) echo "usage: bench/pipe.sh [--runs N] [--mib M]" >&2; exit 2 ;;
    esac
    shift
done
if [ -z "${TIRVOKAL:-}" ]; then
    (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tirvokal >/dev/null)
    TIRVOKAL=$repo/build/release/tirvokal
fi
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp "$TIRVOKAL" "$work/tirvokal"
cd "$work"

# Headers until the corpus is full (cat's failed write ends each round).
bytes=$((mib * 1024 * 1024))
: >lf.txt
while [ "$(stat -c %s lf.txt)" -lt "$bytes" ]; do
    cat /usr/include/*.h >>lf.txt
done
truncate -s "$bytes" lf.txt
{ head -c $((256 * 1024 * 1024)) /dev/zero | tr '\0' x; printf '=x\n'; } >long.txt

# timed LABEL COMMAND...: the median time of $runs rounds and the largest RSS.
timed() {
    local label=$1
    shift
    local times=() rss=0
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null
        read -r seconds kib <time.txt
        times+=("$seconds")
        [ "$kib" -gt "$rss" ] && rss=$kib
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    printf '%-28s %8s s %8s KiB\n' "$label" "$median" "$rss"
}

echo "corpus: $mib MiB of headers; long line: 256 MiB; $runs rounds, median; load $(cut -d' ' -f1-3 /proc/loadavg)"
timed "cat FILE | cat" sh -c 'cat lf.txt | cat'
timed "tirvokal FILE" ./tirvokal lf.txt struct '(' STRUCT struct
from_file=$(md5sum <tirvokal.out)
timed "cat FILE | tirvokal" sh -c "cat lf.txt | ./tirvokal /dev/stdin struct '(' STRUCT struct"
[ "$(md5sum <tirvokal.out)" = "$from_file" ] && echo "PASS  corpus through a pipe: output exact" ||
    echo "FAIL  corpus through a pipe: output differs"
timed "tirvokal LONG" ./tirvokal long.txt x = L R
from_file=$(md5sum <tirvokal.out)
timed "cat LONG | tirvokal" sh -c 'cat long.txt | ./tirvokal /dev/stdin x = L R'
[ "$(md5sum <tirvokal.out)" = "$from_file" ] && echo "PASS  long line through a pipe: output exact" ||
    echo "FAIL  long line through a pipe: output differs"
