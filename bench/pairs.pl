#!/usr/bin/env perl
# Times shell commands in rounds, each round running every command once in
# turn, so that the machine's drifting load falls on all of them alike: the
# ratio of two commands taken within one round is steadier than the ratio of
# their separate medians.
#
#   pairs.pl --rounds N --warmup W --prepare CMD --out DIR NAME=CMD...
#
# Before every run the preparation command runs (untimed). For each NAME,
# DIR/NAME.json holds the wall times of the timed rounds in order (round i of
# every NAME is the same round), the median, the standard deviation and the
# mean user and system times of the children. A command that exits non-zero
# stops its own runs: DIR/NAME.failed is written and its other rows go on.
use strict;
use warnings;
use Getopt::Long;
use JSON::PP;
use FindBin;
use lib $FindBin::Bin;
use Stats qw(median mean stddev);
use Time::HiRes qw(time);

my ($rounds, $warmup, $prepare, $out) = (10, 1, 'true', '.');
GetOptions('rounds=i' => \$rounds, 'warmup=i' => \$warmup, 'prepare=s' => \$prepare, 'out=s' => \$out)
    or die "usage: pairs.pl --rounds N --warmup W --prepare CMD --out DIR NAME=CMD...\n";
my @names;
my %command;
for my $arg (@ARGV) {
    my ($name, $cmd) = $arg =~ /\A([^=]+)=(.*)\z/s or die "not NAME=CMD: $arg\n";
    push @names, $name;
    $command{$name} = $cmd;
}
die "no commands\n" unless @names;

my (%wall, %user, %sys, %failed);
for my $round (1 .. $warmup + $rounds) {
    my $timed = $round > $warmup;
    # The order turns with each round: no command always runs right after
    # the same other one (and its write-back).
    my $shift = ($round - 1) % @names;
    for my $name (@names[$shift .. $#names], @names[0 .. $shift - 1]) {
        next if $failed{$name};
        system('sh', '-c', $prepare) == 0 or die "preparation failed: $prepare\n";
        my @before = times;
        my $start = time;
        my $status = system('sh', '-c', $command{$name});
        my $elapsed = time - $start;
        my @after = times;
        if ($status != 0) {
            $failed{$name} = 1;
            print STDERR "[pairs] $name failed (status $status): $command{$name}\n";
            next;
        }
        next unless $timed;
        push @{$wall{$name}}, $elapsed;
        push @{$user{$name}}, $after[2] - $before[2];
        push @{$sys{$name}}, $after[3] - $before[3];
    }
}

for my $name (@names) {
    if ($failed{$name}) {
        open(my $f, '>', "$out/$name.failed") or die "$out/$name.failed: $!\n";
        print $f "$command{$name}\n";
        close $f;
        next;
    }
    my @t = @{$wall{$name}};
    my $result = {
        command => $command{$name},
        times => \@t,
        median => median(@t),
        mean => mean(@t),
        stddev => stddev(@t),
        user => mean(@{$user{$name}}),
        system => mean(@{$sys{$name}}),
    };
    open(my $f, '>', "$out/$name.json") or die "$out/$name.json: $!\n";
    print $f JSON::PP->new->canonical->encode({results => [$result]});
    close $f;
}
