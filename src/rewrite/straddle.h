// Whether an occurrence of `find` straddles a cut in a text: it begins in
// front of the cut and ends behind it. The rewriting asks this at every
// occurrence of `search` whose decision depends on it: in front of the cut
// lies the text written so far, behind it the original rest of the line.
//
// Both sides are summed up by an automaton state: in front, the forward
// automaton's state (the longest prefix of `find` that the text ends with);
// behind, the reversed automaton's state (the longest suffix of `find` that
// the text begins with). A straddling `find` with b bytes in front is one
// where b is in the border chain of the first and |find| - b in that of the
// second. The tables answer that in time polylogarithmic in |find| and take
// memory linear in it, so no walk into the text is needed.
#pragma once

#include "system/failure.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tirvokal::rewrite {

class Straddle {
public:
    Straddle() = default; // the tables of the empty `find`

    // The tables for `find`; ENOMEM, or EOVERFLOW for a `find` of 2^31 bytes
    // or more, where they cannot be built.
    static std::variant<Straddle, system::Failure> make(std::string_view find);

    // The number b of bytes in front of the cut of the straddling `find` that
    // begins furthest in front (1 <= b < |find|), or 0 when none straddles.
    // `partial` is the forward automaton's state over the text in front of
    // the cut, `rest` the reversed automaton's state over the text behind it;
    // both are at most |find|.
    std::size_t find_straddles(std::size_t partial, std::size_t rest) const;

    // The reversed automaton's state at every offset x of `bytes`: the
    // longest l such that bytes[x, x + l) is the end of `find`, into out[x]
    // (`out` holds bytes.size() states). Only these bytes are seen, so out[x]
    // is the state over the whole text behind x once they reach |find| - 1
    // bytes past x, or reach the text's end. Linear in bytes.size().
    void rest_states(std::string_view bytes, std::span<std::uint32_t> out) const;

    // The length of the `find` the tables were built for.
    std::size_t find_length() const { return reversed.size(); }

private:
    // A border chain k, border[k], border[border[k]], ... falls into runs
    // that step down by one period: `series[k]` is the first member of k's
    // chain below k whose step differs from k's (0 at the chain's end), so
    // the run from k is series[k] + step, ..., k - step, k, step = k - border[k].
    struct Chains {
        std::vector<std::uint32_t> border; // border[k] < k for 1 <= k <= |find|; border[0] = 0
        std::vector<std::uint32_t> series; // series[k] < k, and series[k] ≡ k mod the step of k
    };

    std::string reversed; // `find` back to front
    Chains prefixes;      // of `find`: the prefixes a text can end with
    Chains suffixes;      // of `reversed`: the suffixes of `find` a text can begin with
};

} // namespace tirvokal::rewrite
