# The statistics the benchmark scripts share: the median, the mean and the
# sample standard deviation of a list of times.
package Stats;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(median mean stddev);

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

1;
