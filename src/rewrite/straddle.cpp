// The straddle tables: the border chains of `find` and of its reversal, each
// chain read as a few arithmetic progressions.
//
// The borders of a text of length k that are at least k/2 long step down by
// the text's shortest period, so one chain holds O(log |find|) runs of equal
// steps. A straddle with b bytes in front is a b in the forward chain of the
// state in front and in |find| - (the reversed chain of the state behind), so
// it is found by intersecting every run of one with every run of the other:
// two progressions meet where b solves two congruences, by gcd and the
// Chinese remainder theorem.
#include "rewrite/straddle.h"
#include "text/text.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>
#include <new>

namespace tirvokal::rewrite {
namespace {

// The automaton's failure links (text::border_table), narrowed: the tables
// of a long `find` take half the memory. The caller keeps |find| < 2^31.
std::vector<std::uint32_t> border_of(std::string_view pattern) {
    const std::vector<std::size_t> wide = text::border_table(pattern);
    std::vector<std::uint32_t> border(wide.size());
    std::transform(wide.begin(), wide.end(), border.begin(),
                   [](std::size_t k) { return static_cast<std::uint32_t>(k); });
    return border;
}

// series[k]: where the run of equal steps that k's chain starts with ends.
std::vector<std::uint32_t> series_of(const std::vector<std::uint32_t>& border) {
    std::vector<std::uint32_t> series(border.size(), 0);
    for (std::size_t k = 1; k < border.size(); ++k) {
        const std::uint32_t below = border[k];
        const std::size_t step = k - below;
        if (below == 0) {
            series[k] = 0;
        } else if (below - border[below] == step) {
            series[k] = series[below];
        } else {
            series[k] = below;
        }
        assert(series[k] < k && (k - series[k]) % step == 0);
    }
    return series;
}

// The values first, first + step, ..., last.
struct Progression {
    std::int64_t first;
    std::int64_t last;
    std::int64_t step;
};

// x with a * x ≡ g (mod b) for g = gcd(a, b), as g and x mod b.
struct Inverse {
    std::int64_t gcd;
    std::int64_t factor;
};

Inverse inverse_of(std::int64_t a, std::int64_t b) {
    // Extended Euclid on (a, b), keeping only a's coefficient.
    std::int64_t r0 = a;
    std::int64_t r1 = b;
    std::int64_t s0 = 1;
    std::int64_t s1 = 0;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        const std::int64_t r2 = r0 - q * r1;
        const std::int64_t s2 = s0 - q * s1;
        r0 = r1;
        r1 = r2;
        s0 = s1;
        s1 = s2;
    }
    const std::int64_t modulus = b / r0;
    std::int64_t factor = s0 % modulus;
    if (factor < 0) {
        factor += modulus;
    }
    return {r0, factor};
}

std::int64_t floor_mod(std::int64_t value, std::int64_t modulus) {
    const std::int64_t rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

// The largest value in both progressions, or 0 when they do not meet (all
// values are positive). The values and steps are below 2^31, so every
// product below stays below 2^62.
std::int64_t largest_common(const Progression& one, const Progression& other) {
    // A step is a text's length less its border's, never 0.
    assert(one.step > 0 && other.step > 0);
    if (one.step <= 0 || other.step <= 0) {
        return 0;
    }
    const std::int64_t low = std::max(one.first, other.first);
    const std::int64_t high = std::min(one.last, other.last);
    if (low > high) {
        return 0;
    }
    if (one.first == one.last || other.first == other.last) {
        // One value: whether the other progression holds it.
        const bool single = one.first == one.last;
        const std::int64_t value = single ? one.first : other.first;
        const Progression& rest = single ? other : one;
        return value >= low && value <= high && (value - rest.first) % rest.step == 0 ? value : 0;
    }
    // value = one.first + one.step * k with one.step * k ≡ other.first - one.first (mod other.step).
    const Inverse inverse = inverse_of(one.step, other.step);
    const std::int64_t difference = other.first - one.first;
    if (difference % inverse.gcd != 0) {
        return 0;
    }
    const std::int64_t modulus = other.step / inverse.gcd;
    const std::int64_t k = floor_mod(difference / inverse.gcd, modulus) * inverse.factor % modulus;
    const std::int64_t common = one.first + one.step * k; // ≡ both; the period is one.step * modulus
    const std::int64_t value = high - floor_mod(high - common, one.step * modulus);
    return value >= low ? value : 0;
}

} // namespace

std::variant<Straddle, system::Failure> Straddle::make(std::string_view find) {
    if (find.size() >= (std::size_t{1} << 31)) {
        return system::Failure{EOVERFLOW};
    }
    try {
        Straddle straddle;
        straddle.reversed.assign(find.rbegin(), find.rend());
        straddle.prefixes.border = border_of(find);
        straddle.prefixes.series = series_of(straddle.prefixes.border);
        straddle.suffixes.border = border_of(straddle.reversed);
        straddle.suffixes.series = series_of(straddle.suffixes.border);
        return straddle;
    } catch (const std::bad_alloc&) {
        return system::Failure{ENOMEM};
    }
}

std::size_t Straddle::find_straddles(std::size_t partial, std::size_t rest) const {
    const auto length = static_cast<std::int64_t>(reversed.size());
    assert(partial <= reversed.size() && rest <= reversed.size());
    if (length < 2 || partial == 0 || rest == 0) {
        return 0;
    }
    const std::vector<std::uint32_t>& border = prefixes.border;
    const std::vector<std::uint32_t>& series = prefixes.series;
    const std::vector<std::uint32_t>& rest_border = suffixes.border;
    const std::vector<std::uint32_t>& rest_series = suffixes.series;
    // The forward runs come with b falling, the reversed ones with b rising
    // (b = |find| - l for their members l): the first forward run that meets
    // any reversed run holds the answer.
    const std::int64_t lowest_behind = length - static_cast<std::int64_t>(rest);
    for (auto k = static_cast<std::int64_t>(partial); k > 0;) {
        const std::int64_t step = k - border[static_cast<std::size_t>(k)];
        const std::int64_t below = series[static_cast<std::size_t>(k)];
        // b = |find| would be a whole `find` in front, which is no
        const std::int64_t last = k < length ? k : k - step;
        if (last < lowest_behind) {
            return 0;
        }
        std::int64_t best = 0;
        const Progression in_front{below + step, last, step};
        if (in_front.first <= in_front.last) {
            for (auto l = static_cast<std::int64_t>(rest); l > 0;) {
                const std::int64_t rest_step = l - rest_border[static_cast<std::size_t>(l)];
                const std::int64_t rest_below = rest_series[static_cast<std::size_t>(l)];
                const Progression behind{length - l, length - rest_below - rest_step, rest_step};
                if (behind.first > in_front.last) {
                    break;
                }
                best = std::max(best, largest_common(in_front, behind));
                l = rest_below;
            }
        }
        if (best != 0) {
            return static_cast<std::size_t>(best);
        }
        k = below;
    }
    return 0;
}

void Straddle::rest_states(std::string_view bytes, std::span<std::uint32_t> out) const {
    assert(out.size() >= bytes.size());
    const std::string_view pattern = reversed;
    const auto length = static_cast<std::uint32_t>(pattern.size());
    if (length == 0) {
        std::fill_n(out.begin(), bytes.size(), 0U);
        return;
    }
    const std::vector<std::uint32_t>& border = suffixes.border;
    std::uint32_t state = 0;
    for (std::size_t x = bytes.size(); x-- > 0;) {
        if (state == length) {
            state = border[state];
        }
        const char byte = bytes[x];
        while (state > 0 && pattern[state] != byte) {
            state = border[state];
        }
        if (pattern[state] == byte) {
            ++state;
        }
        out[x] = state;
    }
}

} // namespace tirvokal::rewrite
