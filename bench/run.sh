#!/usr/bin/env bash
# The benchmark: tirvokal and its peers (cat, dd, sed, perl, mawk) on the
# same corpora in the same run, timed in rounds that run every tool once in
# turn (bench/pairs.pl), peak memory from /usr/bin/time, instructions per
# byte from callgrind; cat, tirvokal and the copy floor (bench/copy_floor.cpp)
# also pinned to 1 and 2 cores (taskset); a 12-byte file against cat and sed
# (hyperfine -N), a loop over 1,000 small files against the same loop with
# sed, the LF corpus replacing an old tirvokal.out against the durable copy
# (cat and sync) and the same loop over old outputs, and the LF corpus from a
# cold page cache; then one table per corpus and the targets with PASS or
# FAIL. See bench/README.md.
#
#   bench/run.sh                  everything on the full corpora (about 15 minutes)
#   bench/run.sh --quick          smaller corpora, fewer runs (a few minutes)
#   bench/run.sh --only lf,x      only these groups: lf crlf dense x small loop
#                                 replace cold instr long utf16
#                                 (small: the 12-byte file; loop: 1,000 files;
#                                 replace: old outputs replaced, synced;
#                                 cold: the LF corpus, the page cache dropped
#                                 before each run, root only; long:
#                                 bench/long-lines.sh, lines longer than the
#                                 block and long finds; utf16: the LF
#                                 corpus's text as UTF-16LE against cat of it
#                                 and against tirvokal on its UTF-8 form)
#   bench/run.sh --tools cat,tirvokal
#                                 only these tools (cat dd copy tirvokal sed perl
#                                 mawk; cat, copy and tirvokal bring their pinned
#                                 rows); the others' rows come from the last run
#                                 that measured them, marked *
#   bench/run.sh --runs N         timed rounds (default 10 for cat, dd, copy and
#                                 tirvokal, 3 for the peers; --quick: 5 and 2)
#   bench/run.sh --report         print the tables of the stored results only
#
# TIRVOKAL=path/to/tirvokal takes that binary instead of building the release
# preset. Results go to bench/out/results/{full,quick}/, the report to
# bench/out/report-{full,quick}.txt; a full run of lf, crlf, dense and x
# redraws bench/speed.svg (bench/speed-picture.py), any other run draws
# bench/out/speed-{full,quick}.svg.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
out=${BENCH_OUT:-$here/out}
export CORPORA=${CORPORA:-$out/corpora}

set_name=full
all_groups=(lf crlf dense x small loop replace cold instr long utf16)
groups_wanted=("${all_groups[@]}")
tools_wanted=(cat dd copy tirvokal sed perl mawk)
runs_override=
report_only=false

say() { printf '[bench] %s\n' "$*" >&2; }
die() {
    printf '[bench] error: %s\n' "$*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case $1 in
        --quick) set_name=quick ;;
        --only)
            [ $# -ge 2 ] || die "--only needs a list of groups"
            IFS=', ' read -r -a groups_wanted <<<"$2"
            shift
            ;;
        --only=*) IFS=', ' read -r -a groups_wanted <<<"${1#--only=}" ;;
        --tools)
            [ $# -ge 2 ] || die "--tools needs a list of tools"
            IFS=', ' read -r -a tools_wanted <<<"$2"
            shift
            ;;
        --tools=*) IFS=', ' read -r -a tools_wanted <<<"${1#--tools=}" ;;
        --runs)
            [ $# -ge 2 ] || die "--runs needs a number"
            runs_override=$2
            shift
            ;;
        --runs=*) runs_override=${1#--runs=} ;;
        --report) report_only=true ;;
        -h | --help)
            awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        *) die "unknown option $1 (see --help)" ;;
    esac
    shift
done

for g in "${groups_wanted[@]}"; do
    case " ${all_groups[*]} " in *" $g "*) ;; *) die "unknown group $g (${all_groups[*]})" ;; esac
done
for t in "${tools_wanted[@]}"; do
    case $t in cat | dd | copy | tirvokal | sed | perl | mawk) ;; *) die "unknown tool $t (cat dd copy tirvokal sed perl mawk)" ;; esac
done
if [ -n "$runs_override" ] && ! [[ $runs_override =~ ^[1-9][0-9]*$ ]]; then
    die "--runs needs a positive number"
fi

results=$out/results/$set_name
report=$out/report-$set_name.txt

# ------------------------------------------------------------------ the groups
# Each group: the corpus the targets name, its half for the linearity check,
# the job as tirvokal's argv (shell words) and the same substitution for the
# peers. The half is timed with cat and tirvokal only.
# The corpora of each group: main and half, in the full and the quick set.
group_main() {
    case $set_name:$1 in
        full:lf) echo lf.txt ;;
        full:crlf) echo crlf.txt ;;
        full:dense) echo dense.txt ;;
        full:x) echo x64m.txt ;;
        quick:lf) echo lf-128m.txt ;;
        quick:crlf) echo crlf-128m.txt ;;
        quick:dense) echo dense-64m.txt ;;
        quick:x) echo x16m.txt ;;
    esac
}
group_half() {
    case $set_name:$1 in
        full:lf) echo lf-512m.txt ;;
        full:crlf) echo crlf-512m.txt ;;
        full:dense) echo dense-128m.txt ;;
        full:x) echo x32m.txt ;;
        quick:lf) echo lf-64m.txt ;;
        quick:crlf) echo crlf-64m.txt ;;
        quick:dense) echo dense-32m.txt ;;
        quick:x) echo x8m.txt ;;
    esac
}
instr_corpus=lf-10m.txt
# The small end: one file of 12 bytes (two lines, one of them with the job's
# `search` and `find`), and a directory of 1,000 directories with a file of
# two lines each, as a script runs the program once per file.
small_name=small.txt
small_text='struct (\nab\n'
loop_name=loop
loop_files=1000
replace_name=replace

group_args() { # tirvokal's parameters after the file, as shell words
    case $1 in
        lf | crlf) echo "struct '(' STRUCT struct" ;;
        dense) echo "\"' '\" = _ _" ;;
        x) echo "x = STRUCT R" ;;
    esac
}
group_from() {
    case $1 in lf | crlf) echo struct ;; dense) echo ' ' ;; x) echo x ;; esac
}
group_to() {
    case $1 in lf | crlf) echo STRUCT ;; dense) echo _ ;; x) echo R ;; esac
}

wanted() { # GROUP
    local g
    for g in "${groups_wanted[@]}"; do [ "$g" = "$1" ] && return 0; done
    return 1
}
tool_wanted() { # TOOL
    local t
    for t in "${tools_wanted[@]}"; do [ "$t" = "$1" ] && return 0; done
    return 1
}

# One shell command line per tool; every output goes to tirvokal.out in the
# work directory, which the preparation removes before each run.
tool_command() { # TOOL GROUP INPUT
    local from to
    from=$(group_from "$2")
    to=$(group_to "$2")
    case $1 in
        cat) echo "cat '$3' > tirvokal.out" ;;
        dd) echo "dd if='$3' of=tirvokal.out bs=1M status=none" ;;
        copy) echo "'$copy_floor' '$3' tirvokal.out" ;;
        tirvokal) echo "'$tirvokal' '$3' $(group_args "$2") > /dev/null" ;;
        sed) echo "sed 's/$from/$to/g' '$3' > tirvokal.out" ;;
        perl) echo "perl -pe 's/$from/$to/g' '$3' > tirvokal.out" ;;
        mawk) echo "mawk '{gsub(/$from/,\"$to\")}1' '$3' > tirvokal.out" ;;
    esac
}

write_groups() { # the file report.pl reads: the groups to report on
    mkdir -p "$results"
    {
        for g in lf crlf dense x; do
            wanted "$g" || continue
            printf '%s\t%s\t%s\t%s\n' "$g" "$(group_main "$g")" "$(group_half "$g")" \
                "$(group_args "$g")"
        done
        wanted small && printf 'small\t%s\t\t%s\n' "$small_name" "$(group_args lf)"
        wanted loop && printf 'loop\t%s\t\t%s\n' "$loop_name" "$(group_args lf)"
        # The replace group's results are under its own name; its input is
        # the LF corpus, in the second column.
        wanted replace && printf 'replace\t%s\t%s\t%s\n' "$replace_name" "$(group_main lf)" "$(group_args lf)"
        wanted cold && printf 'cold\t%s\t\t%s\n' "$(group_main lf)" "$(group_args lf)"
        if wanted instr; then
            printf 'instr\t%s\t\t%s\n' "$instr_corpus" "$(group_args lf)"
        fi
    } >"$results/groups.tsv"
}

report() {
    write_groups
    perl "$here/report.pl" "$results" "$CORPORA" "$set_name" | tee "$report"
    if wanted long && [ -f "$out/report-long-lines-$set_name.txt" ]; then
        tee -a "$report" <"$out/report-long-lines-$set_name.txt"
    fi
    if wanted utf16 && [ -f "$out/report-utf16-$set_name.txt" ]; then
        tee -a "$report" <"$out/report-utf16-$set_name.txt"
    fi
}

if $report_only; then
    report
    exit 0
fi

# ------------------------------------------------------------------ the tools
need_package() { # COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    install_package "$2" "$1"
}
install_package() { # PACKAGE WHAT-FOR
    say "installing $1 (for $2)"
    if [ -z "${apt_updated:-}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null || die "apt-get update failed"
        apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$1" >/dev/null || die "cannot install $1"
}

need_package taskset util-linux
need_package /usr/bin/time time
need_package mawk mawk
need_package perl perl
wanted small && need_package hyperfine hyperfine
wanted instr && need_package valgrind valgrind
# The speed picture: Debian's own Python, whatever else comes first on PATH.
/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || install_package python3-matplotlib "the speed picture"

if [ -n "${TIRVOKAL:-}" ]; then
    source_binary=$(cd "$(dirname "$TIRVOKAL")" && pwd)/$(basename "$TIRVOKAL")
    [ -x "$source_binary" ] || die "TIRVOKAL=$TIRVOKAL is not an executable"
else
    say "building the release preset"
    (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tirvokal) >&2 ||
        die "the release build failed"
    source_binary=$repo/build/release/tirvokal
fi
# A copy, so that a rebuild while the benchmark runs changes nothing in it.
mkdir -p "$out/bin"
tirvokal=$out/bin/tirvokal
cp "$source_binary" "$tirvokal.tmp"
mv "$tirvokal.tmp" "$tirvokal"
# The copy floor, built here with the system's compiler: it needs nothing of
# the program's build.
copy_floor=$out/bin/copy_floor
if tool_wanted copy; then
    ${CXX:-c++} -std=c++20 -O2 -o "$copy_floor.tmp" "$here/copy_floor.cpp" || die "cannot build bench/copy_floor.cpp"
    mv "$copy_floor.tmp" "$copy_floor"
fi

# ------------------------------------------------------------------ corpora
corpus_list=()
for g in lf crlf dense x; do
    wanted "$g" && corpus_list+=("$(group_main "$g")" "$(group_half "$g")")
done
wanted replace && ! wanted lf && corpus_list+=("$(group_main lf)")
wanted instr && corpus_list+=("$instr_corpus")
# The UTF-16 group's corpus: the LF corpus's text as UTF-16LE, and its UTF-8
# form beside it.
if [ $set_name = full ]; then utf16_corpus=lf16-512m.txt; else utf16_corpus=lf16-128m.txt; fi
wanted utf16 && corpus_list+=("$utf16_corpus")
if [ ${#corpus_list[@]} -gt 0 ]; then
    "$here/make-corpora.sh" "${corpus_list[@]}"
fi

work=$out/runs
mkdir -p "$work" "$results"
run_id=$(date +%s)-$$
echo "$run_id" >"$results/run-id"
{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
        [ -n "$(git -C "$repo" status --porcelain -- src 2>/dev/null)" ] && echo ' (src/ modified)')"
    # No path of this machine in the report: the binary by its place in the
    # repository, or by its name, and by its checksum.
    case $source_binary in
        "$repo"/*) shown=${source_binary#"$repo"/} ;;
        *) shown=$(basename "$source_binary") ;;
    esac
    echo "binary: $shown (sha256 $(sha256sum "$tirvokal" | cut -c 1-12))"
    echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r), load $(cut -d ' ' -f 1-3 /proc/loadavg) at the start"
    echo "tools: $(sed --version | head -n 1), perl $(perl -e 'print $^V'), $(mawk -W version 2>&1 | head -n 1)"
} >"$results/header.txt"

log=$out/log-$set_name.txt
: >"$log"

# ------------------------------------------------------------------ timing
rounds_for() { # near | peers | cold | small | loop: the number of timed rounds
    if [ -n "$runs_override" ]; then
        echo "$runs_override"
    elif [ $set_name = full ]; then
        # cat and tirvokal take a second or less: more rounds steady the median.
        case $1 in near) echo 10 ;; cold | loop | small) echo 5 ;; *) echo 3 ;; esac
    else
        case $1 in near) echo 5 ;; *) echo 2 ;; esac
    fi
}
small_runs() { # the runs of each command in one round of hyperfine
    if [ $set_name = full ]; then echo 300; else echo 100; fi
}

# The first one and two of the CPUs this shell may run on, for the pinned
# rows (taskset on both sides: cat is pinned the same way as tirvokal).
# BENCH_CPUS=LIST (as taskset -c takes it) picks others, on a machine where
# the first CPUs are busy.
allowed_cpus=()
while IFS= read -r range; do
    case $range in
        *-*) for ((c = ${range%-*}; c <= ${range#*-}; c++)); do allowed_cpus+=("$c"); done ;;
        *) allowed_cpus+=("$range") ;;
    esac
done < <(if [ -n "${BENCH_CPUS:-}" ]; then echo "$BENCH_CPUS"; else
    sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status; fi | tr ',' '\n')
cpus_of() { # N: the first N allowed CPUs, comma-separated
    local n=$1 list=()
    [ "${#allowed_cpus[@]}" -ge "$n" ] || return 1
    list=("${allowed_cpus[@]:0:$n}")
    (IFS=, && echo "${list[*]}")
}

# A row of a table: a tool, or a tool pinned to N CPUs (TOOL-N).
row_command() { # ROW GROUP INPUT DIR
    local row=$1 tool=${1%-*} prefix=
    case $row in
        *-[0-9]*) prefix="taskset -c $(cpus_of "${row##*-}") " ;;
    esac
    echo "$prefix/usr/bin/time -f %M -a -o '$4/$row.rss' $(tool_command "$tool" "$2" "$3")"
}

# Times ROWS on CORPUS in rounds (bench/pairs.pl): each round runs every row
# once, the output removed and the disk synced before each run (and whatever
# else $prepare_extra says, untimed).
prepare_extra=
measure() { # GROUP CORPUS ROUNDS ROW...
    local group=$1 corpus=$2 rounds=$3
    shift 3
    local dir=$results/$corpus
    local input=$CORPORA/$corpus
    mkdir -p "$dir"
    local specs=() row
    for row in "$@"; do
        rm -f "$dir/$row".*
        specs+=("$row=$(row_command "$row" "$group" "$input" "$dir")")
        echo "== $corpus $row: $(row_command "$row" "$group" "$input" "$dir")" >>"$log"
    done
    say "$corpus: $* ($rounds rounds)"
    (cd "$work" && perl "$here/pairs.pl" --rounds "$rounds" --warmup 1 --prepare "rm -f tirvokal.out && sync$prepare_extra" \
        --out "$dir" "${specs[@]}") >>"$log" 2>&1 || say "$corpus: the timing failed (see $log)"
    for row in "$@"; do
        if [ -f "$dir/$row.json" ]; then
            echo "$run_id" >"$dir/$row.run"
        else
            echo "$run_id" >"$dir/$row.failed"
        fi
    done
    case " $* " in *" tirvokal "*) check_output "$group" "$corpus" ;; esac
}

# One more run of tirvokal, whose output must have the size the job gives:
# every line gains CR LF in place of its line end, and the job's replacements
# keep the length.
check_output() { # GROUP CORPUS
    local group=$1 corpus=$2
    local input=$CORPORA/$corpus dir=$results/$corpus
    rm -f "$work/tirvokal.out"
    (cd "$work" && sh -c "$(tool_command tirvokal "$group" "$input")") || true
    local lines bytes expected actual
    lines=$(sed -n 's/.*lines=\([0-9]*\).*/\1/p' "$input.meta")
    bytes=$(stat -c %s "$input")
    case $group in
        crlf) expected=$bytes ;;
        x) expected=$((bytes + 2)) ;;
        *) expected=$((bytes + lines)) ;;
    esac
    actual=$(stat -c %s "$work/tirvokal.out" 2>/dev/null || echo missing)
    if [ "$actual" != "$expected" ]; then
        say "$corpus: tirvokal.out holds $actual bytes, $expected expected"
        echo "$actual $expected" >"$dir/tirvokal.badsize"
    fi
}

for g in lf crlf dense x; do
    wanted "$g" || continue
    main=$(group_main "$g")
    half=$(group_half "$g")
    # The near rows, paired round by round with cat: the floors, tirvokal,
    # and both on 1 and 2 CPUs.
    near=()
    for t in cat dd copy tirvokal; do tool_wanted "$t" && near+=("$t"); done
    for n in 1 2; do
        cpus_of "$n" >/dev/null || continue
        for t in cat copy tirvokal; do tool_wanted "$t" && near+=("$t-$n"); done
    done
    [ ${#near[@]} -gt 0 ] && measure "$g" "$main" "$(rounds_for near)" "${near[@]}"
    # The peers, each round with a cat run of its own to pair with.
    peers=()
    for t in sed perl mawk; do tool_wanted "$t" && peers+=("$t"); done
    [ ${#peers[@]} -gt 0 ] && measure "$g" "$main" "$(rounds_for peers)" cat-peers "${peers[@]}"
    half_rows=()
    for t in cat tirvokal; do tool_wanted "$t" && half_rows+=("$t"); done
    [ ${#half_rows[@]} -gt 0 ] && measure "$g" "$half" "$(rounds_for near)" "${half_rows[@]}"
done
rm -f "$work/tirvokal.out"

# ------------------------------------------------------------------ cold cache
# The LF corpus read from the disk: the page cache is dropped before each run
# (after the output's removal and a sync), which needs root. cat, the copy
# floor and tirvokal, in rounds as above; each run reads its program from the
# disk too, alike for all of them.
if wanted cold; then
    if [ -w /proc/sys/vm/drop_caches ]; then
        cold=()
        for t in cat copy tirvokal; do tool_wanted "$t" && cold+=("$t-cold"); done
        if [ ${#cold[@]} -gt 0 ]; then
            prepare_extra=' && echo 3 > /proc/sys/vm/drop_caches'
            measure lf "$(group_main lf)" "$(rounds_for cold)" "${cold[@]}"
            prepare_extra=
        fi
    else
        say "cold: skipped, dropping the page cache needs root"
        mkdir -p "$results/$(group_main lf)"
        echo "$run_id" >"$results/$(group_main lf)/cold.skipped"
    fi
fi
rm -f "$work/tirvokal.out"

# ------------------------------------------------------------------ small inputs
# The 12-byte file, timed by hyperfine without a shell (-N), against cat and
# sed, and cp, which like tirvokal makes a file (cat and sed write to
# hyperfine's /dev/null): each round is one hyperfine run of the commands
# (with warm-up runs), and a row's time in a round is its median there; the
# rounds then pair up as in pairs.pl. Every run's output is removed before it.
if wanted small; then
    small_dir=$results/$small_name
    mkdir -p "$small_dir" "$work/small"
    printf "$small_text" >"$work/small/$small_name"
    small_rows=()
    small_commands=()
    for t in cat cp tirvokal sed; do
        [ "$t" = cp ] && ! tool_wanted cat && continue
        [ "$t" = cp ] || tool_wanted "$t" || continue
        small_rows+=("$t")
        case $t in
            cat) small_commands+=("cat $small_name") ;;
            cp) small_commands+=("cp $small_name tirvokal.out") ;;
            tirvokal) small_commands+=("$tirvokal $small_name $(group_args lf | tr -d "'")") ;;
            sed) small_commands+=("sed s/$(group_from lf)/$(group_to lf)/g $small_name") ;;
        esac
    done
    if [ ${#small_rows[@]} -gt 0 ]; then
        rounds=$(rounds_for small)
        say "$small_name: ${small_rows[*]} ($rounds rounds of hyperfine -N, $(small_runs) runs each)"
        rm -f "$small_dir"/*.json "$small_dir"/*.run "$small_dir"/*.failed "$small_dir"/round-*.hyperfine
        ok=true
        for ((r = 1; r <= rounds; r++)); do
            for c in "${small_commands[@]}"; do echo "== $small_name round $r: $c" >>"$log"; done
            (cd "$work/small" && hyperfine -N --style none --warmup 20 --runs "$(small_runs)" \
                --prepare 'rm -f tirvokal.out' --export-json "$small_dir/round-$r.hyperfine" \
                "${small_commands[@]}") >>"$log" 2>&1 || { ok=false; break; }
        done
        if $ok && perl "$here/hyperfine-rounds.pl" "$small_dir" "${small_rows[@]}" >>"$log" 2>&1; then
            for row in "${small_rows[@]}"; do echo "$run_id" >"$small_dir/$row.run"; done
        else
            say "$small_name: the timing failed (see $log)"
            for row in "${small_rows[@]}"; do echo "$run_id" >"$small_dir/$row.failed"; done
        fi
        rm -f "$work/small/tirvokal.out"
    fi
fi

# The loop's directories, each with its small file, made once and kept.
make_loop_dirs() {
    local dir=$1 i d
    if [ ! -f "$dir/.complete" ] || [ "$(cat "$dir/.complete")" != "$loop_files" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        for ((i = 1; i <= loop_files; i++)); do
            d=$(printf '%s/d%04d' "$dir" "$i")
            mkdir "$d"
            printf 'a struct ( struct %d\nstruct b\n' "$i" >"$d/in.txt"
        done
        echo "$loop_files" >"$dir/.complete"
    fi
}

# write_loop_script TOOL SCRIPT: the loop of TOOL (tirvokal, or sed writing
# tirvokal.out) over the loop's directories, one run in each.
write_loop_script() {
    local body
    case $1 in
        tirvokal) body="'$tirvokal' in.txt $(group_args lf) > /dev/null" ;;
        sed) body="sed 's/$(group_from lf)/$(group_to lf)/g' in.txt > tirvokal.out" ;;
    esac
    printf 'for d in d*/; do\n    cd "$d" || exit 1\n    %s || exit 1\n    cd ..\ndone\n' "$body" >"$2"
}

# The loop: 1,000 directories with a file of two lines each; a script goes
# into each directory in turn and runs the program on its file there (so
# every output stays beside its input), the same loop with sed writing
# tirvokal.out. Each loop is one bash process; the outputs are removed before
# every run.
if wanted loop; then
    loop_dir=$work/$loop_name
    make_loop_dirs "$loop_dir"
    loop_rows=()
    for t in tirvokal sed; do
        tool_wanted "$t" || continue
        loop_rows+=("$t")
        write_loop_script "$t" "$loop_dir/loop-$t.sh"
    done
    if [ ${#loop_rows[@]} -gt 0 ]; then
        dir=$results/$loop_name
        mkdir -p "$dir"
        specs=()
        for row in "${loop_rows[@]}"; do
            rm -f "$dir/$row".*
            specs+=("$row=bash loop-$row.sh")
            echo "== $loop_name $row: $(tr '\n' ' ' <"$loop_dir/loop-$row.sh")" >>"$log"
        done
        rounds=$(rounds_for loop)
        say "$loop_name: ${loop_rows[*]} over $loop_files files ($rounds rounds)"
        (cd "$loop_dir" && perl "$here/pairs.pl" --rounds "$rounds" --warmup 1 \
            --prepare 'rm -f d*/tirvokal.out && sync' --out "$dir" "${specs[@]}") >>"$log" 2>&1 ||
            say "$loop_name: the timing failed (see $log)"
        for row in "${loop_rows[@]}"; do
            if [ -f "$dir/$row.json" ]; then echo "$run_id" >"$dir/$row.run"; else echo "$run_id" >"$dir/$row.failed"; fi
        done
        rm -f "$loop_dir"/d*/tirvokal.out
    fi
fi

# ------------------------------------------------------------------ replace
# An old tirvokal.out replaced, which the program makes durable (its data,
# then the rename, on the disk before the run ends): tirvokal on the LF
# corpus over an old output, against the durable copy floor (cat to a new
# file, then sync of that file) and plain cat, in the same rounds; every
# round starts from an old tirvokal.out and no copy, all on the disk. Then
# the 1,000-file loop over an old output in every directory, against the
# same loop with sed writing over it (which syncs nothing).
if wanted replace; then
    dir=$results/$replace_name
    mkdir -p "$dir" "$work/replace"
    input=$CORPORA/$(group_main lf)
    rows=()
    specs=()
    tool_wanted cat && rows+=(cat cat-sync)
    tool_wanted tirvokal && rows+=(tirvokal)
    for row in "${rows[@]}"; do
        rm -f "$dir/$row".*
        case $row in
            cat) command="cat '$input' > copy.out" ;;
            cat-sync) command="cat '$input' > copy.out && sync copy.out" ;;
            tirvokal) command="'$tirvokal' '$input' $(group_args lf) > /dev/null" ;;
        esac
        specs+=("$row=/usr/bin/time -f %M -a -o '$dir/$row.rss' sh -c \"$command\"")
        echo "== $replace_name $row: $command" >>"$log"
    done
    if [ ${#rows[@]} -gt 0 ]; then
        rounds=$(rounds_for near)
        say "$replace_name: ${rows[*]} on $(group_main lf) over an old tirvokal.out ($rounds rounds)"
        (cd "$work/replace" && perl "$here/pairs.pl" --rounds "$rounds" --warmup 1 \
            --prepare "rm -f copy.out && printf 'old\\r\\n' > tirvokal.out && sync" --out "$dir" "${specs[@]}") \
            >>"$log" 2>&1 || say "$replace_name: the timing failed (see $log)"
        for row in "${rows[@]}"; do
            if [ -f "$dir/$row.json" ]; then echo "$run_id" >"$dir/$row.run"; else echo "$run_id" >"$dir/$row.failed"; fi
        done
        rm -f "$work/replace/copy.out" "$work/replace/tirvokal.out"
    fi
    # The loop over old outputs, in the loop's directories (made above, or here).
    loop_dir=$work/$loop_name
    make_loop_dirs "$loop_dir"
    rows=()
    specs=()
    for t in tirvokal sed; do
        tool_wanted "$t" || continue
        rows+=("loop-$t")
        write_loop_script "$t" "$loop_dir/loop-$t.sh"
        rm -f "$dir/loop-$t".*
        specs+=("loop-$t=bash loop-$t.sh")
    done
    if [ ${#rows[@]} -gt 0 ]; then
        rounds=$(rounds_for loop)
        say "$replace_name: ${rows[*]} over $loop_files old outputs ($rounds rounds)"
        (cd "$loop_dir" && perl "$here/pairs.pl" --rounds "$rounds" --warmup 1 \
            --prepare "for d in d*/; do printf 'old\\r\\n' > \"\$d/tirvokal.out\"; done && sync" \
            --out "$dir" "${specs[@]}") >>"$log" 2>&1 || say "$replace_name: the loop's timing failed (see $log)"
        for row in "${rows[@]}"; do
            if [ -f "$dir/$row.json" ]; then echo "$run_id" >"$dir/$row.run"; else echo "$run_id" >"$dir/$row.failed"; fi
        done
        rm -f "$loop_dir"/d*/tirvokal.out
    fi
fi

# ------------------------------------------------------------------ instructions
# callgrind counts the user-space instructions of the process (the kernel's
# work in read and write is not in it). The tools run side by side, each in a
# directory of its own; sed, perl and mawk only in the full set.
if wanted instr; then
    instr_dir=$results/instr
    mkdir -p "$instr_dir"
    instr_tools=()
    for t in tirvokal cat sed perl mawk; do
        tool_wanted "$t" || continue
        [ $set_name = quick ] && [ "$t" != tirvokal ] && continue
        instr_tools+=("$t")
    done
    pids=()
    for t in "${instr_tools[@]}"; do
        say "$instr_corpus: $t under callgrind"
        rm -f "$instr_dir/$t".*
        mkdir -p "$out/instr-work/$t"
        (
            cd "$out/instr-work/$t"
            command=$(tool_command "$t" lf "$CORPORA/$instr_corpus")
            if sh -c "valgrind --tool=callgrind --callgrind-out-file='$instr_dir/$t.callgrind' $command" \
                >/dev/null 2>"$instr_dir/$t.valgrind-log"; then
                sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$instr_dir/$t.callgrind" | head -n 1 \
                    >"$instr_dir/$t.ir"
                echo "$run_id" >"$instr_dir/$t.run"
            else
                echo "$run_id" >"$instr_dir/$t.failed"
            fi
            rm -f tirvokal.out
        ) &
        pids+=($!)
    done
    if tool_wanted tirvokal; then
        # The fixed cost of a run (loading, start-up, the console texts), from a
        # one-line input, to tell it from the cost per byte.
        mkdir -p "$out/instr-work/start-up"
        (
            cd "$out/instr-work/start-up"
            printf 'a struct (\n' >one-line.txt
            command=$(tool_command tirvokal lf one-line.txt)
            rm -f "$instr_dir/start-up".*
            if sh -c "valgrind --tool=callgrind --callgrind-out-file='$instr_dir/start-up.callgrind' $command" \
                >/dev/null 2>"$instr_dir/start-up.valgrind-log"; then
                sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$instr_dir/start-up.callgrind" | head -n 1 \
                    >"$instr_dir/start-up.ir"
                echo "$run_id" >"$instr_dir/start-up.run"
            fi
            rm -f tirvokal.out
        ) &
        pids+=($!)
    fi
    for p in "${pids[@]}"; do wait "$p" || true; done
fi

# UTF-16: the LF corpus's text as UTF-16LE (512 MiB; quick: 128 MiB) on all
# cores, the LF job, paired round by round with cat of the same file and with
# tirvokal on the UTF-8 form of the same text; the ratios are the medians of
# the per-round ratios, the target tirvokal / cat <= 1.0. Its output is
# checked once against the UTF-8 run's, converted to UTF-16LE.
if wanted utf16 && tool_wanted tirvokal; then
    utf8_corpus=${utf16_corpus%.txt}.utf8.txt
    dir=$results/$utf16_corpus
    mkdir -p "$dir"
    rm -f "$dir"/*.json "$dir"/*.rss "$dir"/*.failed
    specs=()
    for row in cat tirvokal tirvokal-utf8; do
        case $row in
            cat) cmd="cat '$CORPORA/$utf16_corpus' > tirvokal.out" ;;
            tirvokal) cmd="'$tirvokal' '$CORPORA/$utf16_corpus' $(group_args lf) > /dev/null" ;;
            tirvokal-utf8) cmd="'$tirvokal' '$CORPORA/$utf8_corpus' $(group_args lf) > /dev/null" ;;
        esac
        specs+=("$row=/usr/bin/time -f %M -a -o '$dir/$row.rss' $cmd")
        echo "== $utf16_corpus $row: $cmd" >>"$log"
    done
    rounds=$(rounds_for near)
    say "$utf16_corpus: cat, tirvokal, tirvokal on $utf8_corpus ($rounds rounds)"
    (cd "$work" && perl "$here/pairs.pl" --rounds "$rounds" --warmup 1 --prepare "rm -f tirvokal.out && sync" \
        --out "$dir" "${specs[@]}") >>"$log" 2>&1 || say "$utf16_corpus: the timing failed (see $log)"
    same=no
    (cd "$work" && rm -f tirvokal.out && sh -c "'$tirvokal' '$CORPORA/$utf8_corpus' $(group_args lf) > /dev/null" &&
        mv tirvokal.out utf8.out && sh -c "'$tirvokal' '$CORPORA/$utf16_corpus' $(group_args lf) > /dev/null" &&
        { printf '\377\376' && iconv -f UTF-8 -t UTF-16LE utf8.out; } | cmp -s - tirvokal.out) && same=yes
    rm -f "$work/utf8.out" "$work/tirvokal.out"
    perl "$here/utf16-report.pl" "$dir" "$utf16_corpus" "$same" >"$out/report-utf16-$set_name.txt" 2>>"$log" ||
        say "$utf16_corpus: no report (see $log)"
fi
rm -f "$work/tirvokal.out"

# Lines longer than the block, and long finds: time, peak RSS and the exact
# output of each, by bench/long-lines.sh with the same binary (its report is
# printed behind the tables). The quick set leaves out the 10 GiB sparse line.
if wanted long; then
    if [ "$set_name" = quick ]; then
        long_options=(--skip-10g --runs "${runs_override:-1}")
    else
        long_options=(--runs "${runs_override:-3}")
    fi
    TIRVOKAL=$tirvokal BENCH_OUT=$out bash "$here/long-lines.sh" "${long_options[@]}" >/dev/null 2>&1 || true
    if [ -f "$out/report-long-lines.txt" ]; then
        { echo; echo "lines longer than the block:"; cat "$out/report-long-lines.txt"; } \
            >"$out/report-long-lines-$set_name.txt"
    fi
fi

report

# The README's speed picture, from this run's tables: a full run of every
# corpus in the README's table redraws the committed bench/speed.svg, any
# other run draws beside its report.
picture=$out/speed-$set_name.svg
if [ "$set_name" = full ] && wanted lf && wanted crlf && wanted dense && wanted x; then
    picture=$here/speed.svg
fi
if /usr/bin/python3 "$here/speed-picture.py" "$report" "$picture"; then
    say "the speed picture: $picture"
else
    say "no speed picture drawn"
fi
