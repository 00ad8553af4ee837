// The one-line decision, which the short lines and the long-line windows
// take alike: the `find` automaton over the written text, the test for a
// `find` that reaches from it into an occurrence, the decision for one
// occurrence, and the replacement of every occurrence in a text by one
// replacement. Private to the rewrite module.
#pragma once

#include "output/sink.h"
#include "rewrite/rewrite.h"
#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tirvokal::rewrite {

// The state of the `find` automaton: how much of `find` the written text ends
// with, or `matched` once `find` lies wholly in the written text.
struct FindState {
    std::size_t partial = 0;
    bool matched = false;
};

// Feeds `bytes` of the written text to the automaton.
void feed(const Job& job, FindState& state, std::string_view bytes);

// Whether a `find` starts in front of offset `at` of `line`, given that the
// text in front of it ends with `partial` bytes of `find` and holds no whole
// `find`.
bool find_reaches_into(Worker& worker, std::size_t partial, std::string_view line, std::size_t at);

// The decision for the occurrence at `at` of `text`, whose bytes in front of
// `from` are written and the rest not yet: it gets `before` when an original
// `find` starts at or behind it (`find_ahead`) and no `find` of the text as
// written so far starts in front of it (none lies wholly in the written text,
// none reaches from it into the occurrence); `after` otherwise. Writes the
// gap and the replacement, feeds both to the automaton while a later
// occurrence may still get `before`, and counts the occurrence. Returns
// where the text goes on.
std::size_t take_occurrence(std::string_view text, std::size_t from, std::size_t at, bool find_ahead,
                            FindState& state, Worker& worker, Counters& counters, output::Sink& sink);

// Appends `text` with every occurrence of `search` replaced by `replacement`,
// the first of them at `at`; returns how many there were. Once no `find` can
// come before an occurrence any more, this with `after` is all that is left of
// a line.
std::int64_t replace_all(std::string_view text, std::size_t at, Worker& worker, std::string_view replacement,
                         output::Sink& sink);

// The next occurrence of `search` in `line` at or after `from`; one byte is
// looked for with memchr directly, as lines with many occurrences call this
// for each of them.
inline std::size_t find_search(Worker& worker, std::string_view line, std::size_t from) {
    const Job& job = worker.job;
    if (job.search().size() == 1) {
        const void* hit = std::memchr(line.data() + from, job.search()[0], line.size() - from);
        return hit == nullptr ? std::string_view::npos
                              : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    }
    return text::find_in(worker.scratch.search_finder, line, from);
}

} // namespace tirvokal::rewrite
