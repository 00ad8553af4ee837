#!/usr/bin/env bash
# Builds the benchmark corpora into bench/out/corpora/ (or $CORPORA), each only
# when it is missing, so reruns cost nothing. Every file is written under a
# temporary name and renamed when complete: an interrupted build leaves no
# half corpus behind.
#
#   bench/make-corpora.sh            the full set (a few GiB)
#   bench/make-corpora.sh --quick    the small set used by run.sh --quick
#   bench/make-corpora.sh NAME...    only these files (and what they are made of)
#
# Beside each corpus NAME a file NAME.meta holds "bytes=B lines=L longest=M":
# its size, its number of LF bytes and the length of its longest line (bytes,
# line end excluded). run.sh reads it for the expected output size and for the
# memory target, which depends on the longest line.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
corpora=${CORPORA:-$here/out/corpora}
headers=${HEADERS:-/usr/include}
mib=$((1024 * 1024))

# lf-10m.txt, the slice for the instruction count, is the first 10 MiB of
# lf.txt (every LF corpus starts with the same header text).
full_set=(lf.txt lf-512m.txt crlf.txt crlf-512m.txt dense.txt dense-128m.txt x64m.txt x32m.txt lf-10m.txt lf16-512m.txt)
quick_set=(lf-128m.txt lf-64m.txt crlf-128m.txt crlf-64m.txt dense-64m.txt dense-32m.txt x16m.txt x8m.txt lf-10m.txt lf16-128m.txt)

say() { printf '[corpora] %s\n' "$*" >&2; }
die() {
    printf '[corpora] error: %s\n' "$*" >&2
    exit 1
}

meta_get() { # FILE KEY
    sed -n "s/.*\\b$2=\\([0-9]*\\).*/\\1/p" "$corpora/$1.meta"
}

write_meta() { # NAME LINES LONGEST
    local bytes
    bytes=$(stat -c %s "$corpora/$1")
    printf 'bytes=%s lines=%s longest=%s\n' "$bytes" "$2" "$3" >"$corpora/$1.meta"
}

measure_meta() { # NAME: counts lines and the longest line of a built corpus
    local lines longest
    lines=$(tr -cd '\n' <"$corpora/$1" | wc -c)
    longest=$(mawk '{ if (length($0) > m) m = length($0) } END { print m + 0 }' "$corpora/$1")
    write_meta "$1" "$lines" "$longest"
}

# The source text: every regular file under the header tree, in a fixed order,
# without CR and 0x1A bytes, so it is pure LF text whose data runs to the end.
build_base() {
    local tmp=$corpora/.base.txt.tmp
    say "base.txt: the headers under $headers"
    find "$headers" -type f -print0 | sort -z | xargs -0 cat -- | tr -d '\r\032' >"$tmp"
    # A last line without LF would join the next copy's first line when the
    # text is repeated.
    if [ -s "$tmp" ] && [ "$(tail -c 1 "$tmp" | od -An -c | tr -d ' ')" != '\n' ]; then
        printf '\n' >>"$tmp"
    fi
    [ -s "$tmp" ] || die "no header text found under $headers"
    mv "$tmp" "$corpora/base.txt"
    measure_meta base.txt
}

# The first SIZE bytes of SOURCE repeated endlessly, cut back to the last whole line.
cut_repeated() { # SOURCE SIZE OUT
    local source=$1 size=$2 out=$3
    perl -e '
        my ($path, $size) = @ARGV;
        open(my $in, "<:raw", $path) or die "$path: $!";
        local $/; my $text = <$in>; close $in;
        binmode STDOUT;
        my $written = 0;
        while ($written < $size) {
            my $piece = substr($text, 0, $size - $written);
            if (length($piece) < length($text)) {
                my $end = rindex($piece, "\n");
                last if $end < 0;
                $piece = substr($piece, 0, $end + 1);
                print $piece; $written += length($piece);
                last;
            }
            print $piece; $written += length($piece);
        }
    ' "$source" "$size" >"$out"
}

# Two copies of HALF: the doubled input of the linearity check holds exactly
# the same text twice.
double_of() { # HALF NAME
    ensure "$1"
    say "$2: two copies of $1"
    cat "$corpora/$1" "$corpora/$1" >"$corpora/.$2.tmp"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    write_meta "$2" $(($(meta_get "$1" lines) * 2)) "$(meta_get "$1" longest)"
}

build_lf() { # SIZE_MIB NAME: header text repeated to about SIZE MiB
    ensure base.txt
    say "$2: header text repeated to $1 MiB"
    cut_repeated "$corpora/base.txt" $(($1 * mib)) "$corpora/.$2.tmp"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    measure_meta "$2"
}

build_crlf() { # LF_NAME NAME: the same text with CR LF line ends
    ensure "$1"
    say "$2: $1 with CR LF"
    sed 's/$/\r/' "$corpora/$1" >"$corpora/.$2.tmp"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    write_meta "$2" "$(meta_get "$1" lines)" $(($(meta_get "$1" longest) + 1))
}

# Lines of the form "word word = word word word": words taken in order from
# the header text, 1 to 3 in front of " = " and 1 to 5 behind it; one line in
# 16 has no "=". Nearly every line holds several blanks and one "=", so the
# dense job replaces about one byte in seven. Deterministic: the group sizes
# come from a fixed linear congruential sequence.
build_dense() { # SIZE_MIB NAME
    ensure base.txt
    say "$2: key = value lines of header words, $1 MiB"
    perl -e '
        my ($path, $size) = @ARGV;
        open(my $in, "<:raw", $path) or die "$path: $!";
        read($in, my $text, 16 << 20); close $in;
        my @words = ($text =~ /[A-Za-z_][A-Za-z0-9_]*/g);
        die "too few words" if @words < 1000;
        my ($w, $seed, $written, $block) = (0, 12345, 0, "");
        my $next = sub { $seed = ($seed * 1103515245 + 12345) & 0x7fffffff; ($seed >> 16) };
        my $take = sub { my $n = shift; my @t; for (1 .. $n) { push @t, $words[$w]; $w = ($w + 1) % @words } join(" ", @t) };
        binmode STDOUT;
        while (1) {
            my $r = $next->();
            my $line = ($r % 16 == 0)
                ? $take->(2 + $r % 5)
                : $take->(1 + $r % 3) . " = " . $take->(1 + ($r >> 2) % 5);
            $line .= "\n";
            last if $written + length($block) + length($line) > $size;
            $block .= $line;
            if (length($block) >= 1 << 20) { print $block; $written += length($block); $block = "" }
        }
        print $block;
    ' "$corpora/base.txt" $(($1 * mib)) >"$corpora/.$2.tmp"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    measure_meta "$2"
}

build_x() { # SIZE_MIB NAME: one line of x bytes and no LF at all
    say "$2: $1 MiB of x, no LF"
    head -c $(($1 * mib)) /dev/zero | tr '\0' x >"$corpora/.$2.tmp"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    write_meta "$2" 0 $(($1 * mib))
}

build_utf16() { # SIZE_MIB NAME: the LF corpus's text of SIZE / 2 MiB as UTF-16LE
    # with its mark (the bytes of the header text that are no UTF-8 left
    # out), and beside it NAME less .txt plus .utf8.txt: the same text as UTF-8
    local half=lf-$(($1 / 2))m.txt utf8=${2%.txt}.utf8.txt
    ensure "$half"
    say "$2: $half as UTF-16LE, and $utf8 as UTF-8"
    { printf '\377\376' && iconv -c -f UTF-8 -t UTF-16LE "$corpora/$half"; } >"$corpora/.$2.tmp"
    tail -c +3 "$corpora/.$2.tmp" | iconv -f UTF-16LE -t UTF-8 >"$corpora/.$utf8.tmp"
    mv "$corpora/.$utf8.tmp" "$corpora/$utf8"
    mv "$corpora/.$2.tmp" "$corpora/$2"
    measure_meta "$utf8"
    # Its lines are the UTF-8 form's, each unit two bytes.
    write_meta "$2" "$(meta_get "$utf8" lines)" $((2 * $(meta_get "$utf8" longest)))
}

ensure() { # NAME
    local name=$1
    [ -f "$corpora/$name" ] && [ -f "$corpora/$name.meta" ] && return 0
    case $name in
        base.txt) build_base ;;
        lf.txt) double_of lf-512m.txt "$name" ;;
        crlf.txt) double_of crlf-512m.txt "$name" ;;
        dense.txt) double_of dense-128m.txt "$name" ;;
        lf-128m.txt) double_of lf-64m.txt "$name" ;;
        crlf-128m.txt) double_of crlf-64m.txt "$name" ;;
        dense-64m.txt) double_of dense-32m.txt "$name" ;;
        lf-[0-9]*m.txt) n=${name#lf-} && build_lf "${n%m.txt}" "$name" ;;
        crlf-[0-9]*m.txt) build_crlf "lf-${name#crlf-}" "$name" ;;
        dense-[0-9]*m.txt) n=${name#dense-} && build_dense "${n%m.txt}" "$name" ;;
        x[0-9]*m.txt) n=${name#x} && build_x "${n%m.txt}" "$name" ;;
        lf16-[0-9]*m.txt) n=${name#lf16-} && build_utf16 "${n%m.txt}" "$name" ;;
        lf16-[0-9]*m.utf8.txt) n=${name#lf16-} && build_utf16 "${n%m.utf8.txt}" "lf16-${n%.utf8.txt}.txt" ;;
        *) die "unknown corpus $name" ;;
    esac
}

# Bytes still to be written for NAMES (a rough sum from their names; the base
# text and the halves come along).
needed_mib() {
    local total=0 name
    for name in "$@"; do
        [ -f "$corpora/$name" ] && continue
        case $name in
            lf.txt | crlf.txt) total=$((total + 1024 + 512)) ;;
            dense.txt) total=$((total + 256 + 128)) ;;
            *[0-9]m.txt) n=${name%m.txt} && n=${n##*[!0-9]} && total=$((total + n)) ;;
        esac
    done
    [ -f "$corpora/base.txt" ] || total=$((total + 256))
    echo "$total"
}

main() {
    local names=()
    case ${1:-} in
        --quick) names=("${quick_set[@]}") ;;
        --full | '') names=("${full_set[@]}") ;;
        -h | --help)
            awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
            return 0
            ;;
        *) names=("$@") ;;
    esac
    mkdir -p "$corpora"
    local need free
    need=$(needed_mib "${names[@]}")
    free=$(($(df -Pk "$corpora" | awk 'NR == 2 { print $4 }') / 1024))
    # Room for the corpora plus the largest output a run leaves behind.
    if [ "$need" -gt 0 ] && [ $((need + 1200)) -gt "$free" ]; then
        die "about $((need + 1200)) MiB needed in $corpora, $free MiB free"
    fi
    for name in "${names[@]}"; do ensure "$name"; done
}

main "$@"
