// The rule of the one-line decision, in the one place every path that decides
// an occurrence takes it from: the automaton's (take_occurrence), the one-byte
// `find`'s, the short line's of one-byte texts, the long-line windows' and the
// fused loops'. Each path learns the rule's two facts its own way, as cheaply
// as its texts allow, and asks the rule with them.
//
// Everything here has internal linkage: the fused loops are built for several
// instruction sets, and a copy built for one of them must never be merged with
// the others.
#pragma once

namespace tirvokal::rewrite {
namespace {

// Whether an occurrence of `search` gets `before` (else `after`): when a
// `find` of the line as it stands starts at or behind it, and no `find` of
// the line as rewritten so far starts in front of it. Where the second holds,
// the first need not be known.
[[gnu::always_inline]] constexpr bool gets_before(bool find_at_or_behind, bool find_in_front) {
    return find_at_or_behind && !find_in_front;
}

} // namespace
} // namespace tirvokal::rewrite
