#!/usr/bin/env perl
# The UTF-16 group's report (bench/run.sh): the medians and peak memory of
# cat, tirvokal and tirvokal on the UTF-8 form, the ratios as medians of the
# per-round ratios (the rounds of bench/pairs.pl), the speed target and the
# output check.
#
#   utf16-report.pl DIR CORPUS SAME   (SAME: yes when the outputs agreed)
use strict;
use warnings;
use JSON::PP;
use FindBin;
use lib $FindBin::Bin;
use Stats qw(median);

my ($dir, $corpus, $same) = @ARGV;
my %t;
for my $row (qw(cat tirvokal tirvokal-utf8)) {
    open(my $f, '<', "$dir/$row.json") or die "no timing of $row\n";
    local $/;
    $t{$row} = decode_json(<$f>)->{results}[0];
}
sub ratio {
    my ($top, $bottom) = @_;
    return median(map { $t{$top}{times}[$_] / $t{$bottom}{times}[$_] } 0 .. $#{$t{$top}{times}});
}
sub peak_mib {
    my $most = 0;
    open(my $f, '<', "$dir/$_[0].rss") or return 0;
    while (my $line = <$f>) { $most = $1 if $line =~ /^(\d+)/ && $1 > $most }
    return $most / 1024;
}
printf "\nUTF-16 (%s, the LF job, all cores; median of %d rounds):\n", $corpus, scalar @{$t{cat}{times}};
for my $row (qw(cat tirvokal tirvokal-utf8)) {
    printf "  %-14s %7.3f s  %6.1f MiB\n", $row, $t{$row}{median}, peak_mib($row);
}
my $r = ratio('tirvokal', 'cat');
printf "%s  %s: tirvokal / cat = %.2f (<= 1.0)\n", $r <= 1.0 ? 'PASS' : 'FAIL', $corpus, $r;
printf "info    %s: tirvokal / tirvokal on the UTF-8 form = %.2f\n", $corpus, ratio('tirvokal', 'tirvokal-utf8');
printf "%s  %s: the output is the UTF-8 run's as UTF-16LE\n", $same eq 'yes' ? 'PASS' : 'FAIL', $corpus;
