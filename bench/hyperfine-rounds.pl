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

my ($dir, @names) = @ARGV;
die "usage: hyperfine-rounds.pl DIR NAME...\n" unless defined $dir && @names;

sub median {
    my @s = sort { $a <=> $b } @_;
    return 0 unless @s;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}
sub mean { my $t = 0; $t += $_ for @_; return @_ ? $t / @_ : 0 }
sub stddev {
    my $m = mean(@_);
    my $t = 0;
    $t += ($_ - $m)**2 for @_;
    return @_ > 1 ? sqrt($t / (@_ - 1)) : 0;
}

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
