#!/usr/bin/env perl
# Turns rounds of hyperfine into the results pairs.pl writes, for report.pl:
#
#   hyperfine-rounds.pl DIR NAME...
#
# DIR/round-*.hyperfine are hyperfine's JSON exports, one per round, each
# with one result per NAME in the order given. DIR/NAME.json gets, as the
# times of its rounds, the median of NAME's runs in each round (round i of
# every NAME is the same round), and the mean user and system times.
use strict;
use warnings;
use JSON::PP;
use FindBin;
use lib $FindBin::Bin;
use Stats qw(median mean stddev);

my ($dir, @names) = @ARGV;
die "usage: hyperfine-rounds.pl DIR NAME...\n" unless defined $dir && @names;

my @rounds = sort { ($a =~ /(\d+)\.hyperfine\z/)[0] <=> ($b =~ /(\d+)\.hyperfine\z/)[0] } glob("$dir/round-*.hyperfine");
die "no rounds in $dir\n" unless @rounds;
my (%times, %user, %sys, %command, %runs);
for my $file (@rounds) {
    open(my $in, '<', $file) or die "$file: $!\n";
    local $/;
    my $results = decode_json(<$in>)->{results};
    close $in;
    die "$file: " . scalar(@$results) . " results for " . scalar(@names) . " names\n" unless @$results == @names;
    for my $i (0 .. $#names) {
        my ($name, $r) = ($names[$i], $results->[$i]);
        push @{$times{$name}}, median(@{$r->{times}});
        push @{$user{$name}}, $r->{user};
        push @{$sys{$name}}, $r->{system};
        $runs{$name} += scalar @{$r->{times}};
        $command{$name} = $r->{command};
    }
}
for my $name (@names) {
    my @t = @{$times{$name}};
    my $result = {
        command => $command{$name},
        times => \@t,
        median => median(@t),
        mean => mean(@t),
        stddev => stddev(@t),
        user => mean(@{$user{$name}}),
        system => mean(@{$sys{$name}}),
        runs => $runs{$name},
    };
    open(my $out, '>', "$dir/$name.json") or die "$dir/$name.json: $!\n";
    print $out JSON::PP->new->canonical->encode({results => [$result]});
    close $out;
}
