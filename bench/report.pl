#!/usr/bin/env perl
# Prints the benchmark's tables and target checks from the results that
# bench/run.sh stored: report.pl RESULTS_DIR CORPORA_DIR SET_NAME.
#
# A row measured by an earlier run than the last one (run.sh --tools leaves
# the other tools' results in place) is marked with *. A row's "x cat" is the
# median over the rounds of its time divided by the time of its cat in the
# same round: cat on as many CPUs for a pinned row (TOOL-N), the cat of the
# peers' own rounds for sed, perl and mawk.
use strict;
use warnings;
use JSON::PP;

my ($results, $corpora, $set) = @ARGV;
die "usage: report.pl RESULTS_DIR CORPORA_DIR SET_NAME\n" unless defined $set;

my @tools = qw(cat tirvokal sed perl mawk);
my @rows = qw(cat dd copy tirvokal cat-1 copy-1 tirvokal-1 cat-2 copy-2 tirvokal-2 cat-cold copy-cold tirvokal-cold
    cat-peers sed perl mawk);
# Groups with tables of their own.
my %own_table = (instr => 1, small => 1, loop => 1, replace => 1);
my $mib = 1024 * 1024;

sub slurp {
    my ($path) = @_;
    open(my $in, '<', $path) or return undef;
    local $/;
    my $text = <$in>;
    close $in;
    return $text;
}

sub trimmed { my $t = slurp(@_); return undef unless defined $t; $t =~ s/\s+\z//; return $t }

my $run_id = trimmed("$results/run-id") // '';

my (%main, %half, %args, @groups);
for my $line (split /\n/, slurp("$results/groups.tsv") // '') {
    my ($group, $main, $half, $args) = split /\t/, $line, 4;
    push @groups, $group;
    ($main{$group}, $half{$group}, $args{$group}) = ($main, $half, $args);
}

sub meta {
    my ($corpus) = @_;
    my $text = slurp("$corpora/$corpus.meta") // '';
    my %m = $text =~ /(\w+)=(\d+)/g;
    return \%m;
}

# One tool on one corpus: median seconds, peak RSS KiB, whether it is from this run.
sub result {
    my ($corpus, $tool) = @_;
    my $base = "$results/$corpus/$tool";
    my %r = (corpus => $corpus, tool => $tool);
    if (-e "$base.failed" && !-e "$base.json") {
        $r{failed} = 1;
        $r{current} = (trimmed("$base.failed") // '') eq $run_id;
        return \%r;
    }
    my $json = slurp("$base.json");
    return undef unless defined $json;
    my $data = decode_json($json)->{results}[0];
    $r{median} = $data->{median};
    $r{times} = $data->{times};
    $r{stddev} = $data->{stddev};
    $r{user} = $data->{user};
    $r{system} = $data->{system};
    $r{runs} = scalar @{$data->{times}};
    my $rss = 0;
    for my $value (split /\s+/, slurp("$base.rss") // '') {
        $rss = $value if $value =~ /^\d+$/ && $value > $rss;
    }
    $r{rss_kib} = $rss;
    $r{current} = (trimmed("$base.run") // '') eq $run_id;
    if (defined(my $bad = trimmed("$base.badsize"))) { $r{badsize} = $bad }
    return \%r;
}

sub mark { my ($r) = @_; return $r->{current} ? ' ' : '*' }

sub median {
    my @s = sort { $a <=> $b } @_;
    return undef unless @s;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}

# The cat a row is paired with, round by round: the one pinned alike, the
# one of the cold rounds, or the peers' own where they ran in rounds of their
# own.
sub paired_cat {
    my ($row, $corpus) = @_;
    return "cat-$1" if $row =~ /-(\d+|cold)\z/;
    return 'cat-peers'
        if $row =~ /\A(?:sed|perl|mawk)\z/ && !(defined $corpus && !-e "$results/$corpus/cat-peers.json");
    return 'cat';
}

# The median of the per-round ratios ROW / its cat; the ratio of the medians
# where the rounds do not pair up (one of them measured by an earlier run).
sub cat_ratio {
    my ($corpus, $row, $against) = @_;
    $against //= paired_cat($row, $corpus);
    my ($r, $cat) = (result($corpus, $row), result($corpus, $against));
    return undef unless $r && $cat && $r->{median} && $cat->{median};
    my ($t, $c) = ($r->{times}, $cat->{times});
    if ($r->{current} == $cat->{current} && $t && $c && @$t == @$c && !grep { $_ <= 0 } @$c) {
        return median(map { $t->[$_] / $c->[$_] } 0 .. $#$t);
    }
    return $r->{median} / $cat->{median};
}

my $header = slurp("$results/header.txt") // '';
print "benchmark ($set set)\n$header\n";
my $earlier = 0;

my %shown;
for my $group (grep { !$own_table{$_} } @groups) {
    for my $corpus ($main{$group}, $half{$group}) {
        next unless $corpus ne '' && -d "$results/$corpus" && !$shown{$corpus}++;
        my $meta = meta($corpus);
        my $bytes = $meta->{bytes} // (-s "$corpora/$corpus") // 0;
        my $what = $corpus =~ /\Ax/ ? 'one line, no LF' : sprintf('%.2f M lines', ($meta->{lines} // 0) / 1e6);
        printf "%s: %d bytes (%.1f MiB), %s; job: tirvokal %s %s\n", $corpus, $bytes, $bytes / $mib, $what,
            $corpus, $args{$group};
        printf "  %-10s %9s %7s %7s %7s %8s %8s %8s\n", 'tool', 'median s', '+- s', 'user s', 'sys s', 'MB/s',
            'x cat', 'RSS MiB';
        for my $tool (@rows) {
            my $r = result($corpus, $tool) or next;
            $earlier ||= !$r->{current};
            if ($r->{failed}) {
                printf "%s %-10s failed\n", mark($r), $tool;
                next;
            }
            my $ratio = cat_ratio($corpus, $tool);
            $ratio = defined $ratio ? sprintf('%.2f', $ratio) : '-';
            printf "%s %-10s %9.3f %7.3f %7.3f %7.3f %8.0f %8s %8.1f%s\n", mark($r), $tool, $r->{median},
                $r->{stddev} // 0, $r->{user} // 0, $r->{system} // 0, $bytes / 1e6 / $r->{median}, $ratio,
                $r->{rss_kib} / 1024,
                $r->{badsize} ? "  (output size $r->{badsize}: actual, expected)" : '';
        }
        print "\n";
    }
}

# The 12-byte file, in milliseconds, each row against cat and sed.
if (exists $main{small} && -d "$results/$main{small}") {
    my $corpus = $main{small};
    printf "%s: 12 bytes, 2 lines; job: tirvokal %s %s (hyperfine -N, median of each round's median)\n", $corpus,
        $corpus, $args{small};
    printf "  %-10s %9s %7s %7s %7s %8s %8s\n", 'tool', 'median ms', '+- ms', 'user ms', 'sys ms', 'x cat', 'x sed';
    for my $tool (qw(cat cp tirvokal sed)) {
        my $r = result($corpus, $tool) or next;
        $earlier ||= !$r->{current};
        if ($r->{failed}) {
            printf "%s %-10s failed\n", mark($r), $tool;
            next;
        }
        my @ratio = map { my $x = cat_ratio($corpus, $tool, $_); defined $x ? sprintf('%.2f', $x) : '-' } qw(cat sed);
        printf "%s %-10s %9.2f %7.2f %7.2f %7.2f %8s %8s\n", mark($r), $tool, 1000 * $r->{median},
            1000 * ($r->{stddev} // 0), 1000 * ($r->{user} // 0), 1000 * ($r->{system} // 0), @ratio;
    }
    print "\n";
}

# The loop over many small files, against the same loop with sed.
if (exists $main{loop} && -d "$results/$main{loop}") {
    my $corpus = $main{loop};
    printf "%s: 1,000 files of 2 lines, one directory each; job: tirvokal in.txt %s in each\n", $corpus, $args{loop};
    printf "  %-10s %9s %7s %7s %7s %9s %8s\n", 'tool', 'median s', '+- s', 'user s', 'sys s', 'ms a file', 'x sed';
    for my $tool (qw(tirvokal sed)) {
        my $r = result($corpus, $tool) or next;
        $earlier ||= !$r->{current};
        if ($r->{failed}) {
            printf "%s %-10s failed\n", mark($r), $tool;
            next;
        }
        my $ratio = cat_ratio($corpus, $tool, 'sed');
        printf "%s %-10s %9.3f %7.3f %7.3f %7.3f %9.2f %8s\n", mark($r), $tool, $r->{median}, $r->{stddev} // 0,
            $r->{user} // 0, $r->{system} // 0, $r->{median}, defined $ratio ? sprintf('%.2f', $ratio) : '-';
    }
    print "\n";
}

# Old outputs replaced, which tirvokal syncs: the LF corpus against the
# durable copy (cat to a new file, then its sync) and plain cat, and the
# 1,000-file loop over old outputs against sed's.
if (exists $main{replace} && -d "$results/$main{replace}") {
    my ($corpus, $input) = ($main{replace}, $half{replace});
    printf "%s: tirvokal %s %s over an old tirvokal.out; cat-sync: cat %s > copy.out && sync copy.out\n", $corpus,
        $input, $args{replace}, $input;
    printf "  %-14s %9s %7s %7s %7s %8s %10s\n", 'tool', 'median s', '+- s', 'user s', 'sys s', 'x cat', 'x cat-sync';
    for my $tool (qw(cat cat-sync tirvokal loop-tirvokal loop-sed)) {
        my $r = result($corpus, $tool) or next;
        $earlier ||= !$r->{current};
        if ($r->{failed}) {
            printf "%s %-14s failed\n", mark($r), $tool;
            next;
        }
        my @ratio = $tool =~ /\Aloop-/
            ? ('-', '-')
            : map { my $x = cat_ratio($corpus, $tool, $_); defined $x ? sprintf('%.2f', $x) : '-' } qw(cat cat-sync);
        printf "%s %-14s %9.3f %7.3f %7.3f %7.3f %8s %10s\n", mark($r), $tool, $r->{median}, $r->{stddev} // 0,
            $r->{user} // 0, $r->{system} // 0, @ratio;
    }
    print "\n";
}

# Instructions per input byte.
my $instr_corpus = $main{instr} // 'lf-10m.txt';
my $instr_bytes = meta($instr_corpus)->{bytes} // (-s "$corpora/$instr_corpus") // 0;
my %ir;
if (exists $main{instr} && -d "$results/instr" && $instr_bytes) {
    printf "instructions (callgrind, user space) on %s, %d bytes; job: tirvokal %s %s\n", $instr_corpus, $instr_bytes,
        $instr_corpus, $args{instr} // '';
    printf "  %-10s %16s %10s\n", 'tool', 'instructions', 'per byte';
    for my $tool (@tools) {
        my $base = "$results/instr/$tool";
        my $current = (trimmed("$base.run") // trimmed("$base.failed") // '') eq $run_id;
        if (-e "$base.failed" && !-e "$base.ir") {
            printf "%s %-10s failed (see %s.valgrind-log)\n", $current ? ' ' : '*', $tool, $base;
            next;
        }
        my $value = trimmed("$base.ir");
        next unless defined $value && $value =~ /^\d+$/;
        $earlier ||= !$current;
        $ir{$tool} = { count => $value, current => $current };
        printf "%s %-10s %16d %10.2f\n", $current ? ' ' : '*', $tool, $value, $value / $instr_bytes;
    }
    my $startup = trimmed("$results/instr/start-up.ir");
    if ($ir{tirvokal} && defined $startup && $startup =~ /^\d+$/) {
        my $current = (trimmed("$results/instr/start-up.run") // '') eq $run_id;
        printf "%s %-10s %16d %10s  tirvokal on a one-line file: the fixed cost of a run\n", $current ? ' ' : '*',
            'start-up', $startup, '-';
        printf "  tirvokal less its start-up: %.2f per byte\n", ($ir{tirvokal}{count} - $startup) / $instr_bytes;
    }
    print "\n";
}

# ---------------------------------------------------------------- targets
my @lines;
sub target {
    my ($ok, $current, $text) = @_;
    my $status = !defined $ok ? 'SKIP' : $ok ? 'PASS' : 'FAIL';
    push @lines, sprintf('%s %s  %s', $status, ($current // 1) ? ' ' : '*', $text);
}

sub both_current { return !grep { !$_->{current} } @_ }

# ROW against its cat (the median of the per-round ratios), at most LIMIT.
sub cat_target {
    my ($group, $row, $limit, $against, $faster) = @_;
    my $corpus = $main{$group} // return;
    $against //= paired_cat($row, $corpus);
    my ($r, $cat) = (result($corpus, $row), result($corpus, $against));
    my $ratio = cat_ratio($corpus, $row, $against);
    # A row that must be faster than its peer: under 1, not at most.
    my $rule = $faster ? "under 1, faster than $against" : sprintf('at most %.2f', $limit);
    if (!defined $ratio) {
        target(undef, 1, sprintf('%s: %s / %s not measured (%s)', $corpus, $row, $against, $rule));
        return;
    }
    target($faster ? $ratio < $limit : $ratio <= $limit, both_current($r, $cat),
        sprintf('%s: %s / %s = %.2f (%s)', $corpus, $row, $against, $ratio, $rule));
}

# A row against its cat, shown beside the targets (the floors): no limit.
sub cat_figure {
    my ($group, $row) = @_;
    my $corpus = $main{$group} // return;
    my $ratio = cat_ratio($corpus, $row) // return;
    push @lines, sprintf('info    %s: %s / %s = %.2f (a floor, no target)', $corpus, $row, paired_cat($row, $corpus), $ratio);
}

# A peer against tirvokal, from the medians (they run in different rounds).
sub peer_target {
    my ($group, $peer, $limit) = @_;
    my $corpus = $main{$group} // return;
    my ($top, $bottom) = (result($corpus, $peer), result($corpus, 'tirvokal'));
    if (!$top || !$bottom || !$top->{median} || !$bottom->{median}) {
        target(undef, 1, sprintf('%s: %s / tirvokal not measured (at least %.1f)', $corpus, $peer, $limit));
        return;
    }
    my $ratio = $top->{median} / $bottom->{median};
    target($ratio >= $limit, both_current($top, $bottom),
        sprintf('%s: %s / tirvokal = %.2f (at least %.1f)', $corpus, $peer, $ratio, $limit));
}

cat_target('crlf', 'tirvokal', 1.15);
cat_target('lf', 'tirvokal', 1.2);
cat_target('dense', 'tirvokal', 1.3);
cat_target('x', 'tirvokal', 1.5);
cat_target('lf', 'tirvokal-2', 1.4);
cat_target('lf', 'tirvokal-1', 1.2);
cat_figure('lf', 'copy-1');
cat_target('cold', 'tirvokal-cold', 1.05);
cat_figure('cold', 'copy-cold');
if (exists $main{cold} && -e "$results/$main{cold}/cold.skipped"
    && !-e "$results/$main{cold}/tirvokal-cold.json") {
    target(undef, 1, "$main{cold}: cold cache not measured (dropping the page cache needs root)");
}
cat_target('small', 'tirvokal', 1.15, 'cat');
cat_target('small', 'tirvokal', 1, 'sed', 1);
cat_target('loop', 'tirvokal', 1, 'sed', 1);
cat_target('replace', 'tirvokal', 0.9, 'cat-sync');
if (exists $main{replace}) {
    for my $pair (['tirvokal', 'cat'], ['loop-tirvokal', 'loop-sed']) {
        my $ratio = cat_ratio($main{replace}, @$pair) // next;
        push @lines, sprintf('info    %s: %s / %s = %.2f (no target: tirvokal syncs, its peer does not)',
            $main{replace}, @$pair, $ratio);
    }
}
peer_target('x', 'sed', 10);
peer_target('dense', 'sed', 8);

if (!exists $main{instr}) {
    # not asked for
} elsif ($ir{tirvokal}) {
    my $per_byte = $ir{tirvokal}{count} / $instr_bytes;
    target($per_byte <= 1.6, $ir{tirvokal}{current},
        sprintf('%s: %.2f instructions per byte, all threads (at most 1.6)', $instr_corpus, $per_byte));
} else {
    target(undef, 1, "$instr_corpus: instructions not counted (at most 1.6 per byte)");
}

# Doubling the input at most doubles the time, within 15 %: the time ratio
# against the size ratio.
for my $group (grep { !$own_table{$_} && $_ ne 'cold' } @groups) {
    my ($big, $small) = (result($main{$group}, 'tirvokal'), result($half{$group}, 'tirvokal'));
    my $rule = 'at most 1.15';
    if (!$big || !$small || !$big->{median} || !$small->{median}) {
        target(undef, 1, "linear $group: $main{$group} against $half{$group} not measured ($rule)");
        next;
    }
    my $size_ratio = (meta($main{$group})->{bytes} || 1) / (meta($half{$group})->{bytes} || 1);
    my $time_ratio = $big->{median} / $small->{median};
    my $excess = $time_ratio / $size_ratio;
    target($excess <= 1.15, both_current($big, $small),
        sprintf('linear %s: time %s / %s = %.2f for %.2fx the bytes, %.2f of linear (%s)', $group, $main{$group},
            $half{$group}, $time_ratio, $size_ratio, $excess, $rule));
}

# Peak RSS: at most 64 MiB on every corpus, on any number of CPUs.
for my $group (grep { !$own_table{$_} && $_ ne 'cold' } @groups) {
    for my $corpus ($main{$group}, $half{$group}) {
        my ($peak, $current, $any) = (0, 1, 0);
        for my $row (qw(tirvokal tirvokal-1 tirvokal-2)) {
            my $r = result($corpus, $row);
            next unless $r && $r->{median};
            $any = 1;
            $peak = $r->{rss_kib} if $r->{rss_kib} > $peak;
            $current &&= $r->{current};
        }
        next unless $any;
        target($peak * 1024 <= 64 * $mib, $current,
            sprintf('RSS %s: %.1f MiB (at most 64 MiB, all rows of tirvokal)', $corpus, $peak / 1024));
    }
}

# A wrong output makes every number above meaningless.
for my $group (grep { !$own_table{$_} && $_ ne 'cold' } @groups) {
    for my $corpus ($main{$group}, $half{$group}) {
        my $r = result($corpus, 'tirvokal');
        next unless $r;
        if ($r->{failed}) {
            target(0, $r->{current}, "output $corpus: tirvokal failed");
        } elsif ($r->{badsize}) {
            my ($actual, $expected) = split ' ', $r->{badsize};
            target(0, $r->{current}, "output $corpus: tirvokal.out holds $actual bytes, $expected expected");
        }
    }
}

print "targets", ($set eq 'quick' ? ' (quick set: smaller inputs than the targets name; indicative only)' : ''), "\n";
print "  $_\n" for @lines;
print "\n* measured by an earlier run\n" if $earlier;
