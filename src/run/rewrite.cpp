// Positional replacement in one pass. Each line is written once, straight into
// the output: the text in front of the scan position is final, and behind it
// the line is still the original. An occurrence of `search` gets `before` when
// no `find` of the line as rewritten so far starts in front of it and one
// starts at or behind it.
// - Behind it the line is the original, so "one starts at or behind it" asks
//   for an original `find` at or after the occurrence, searched forward as the
//   occurrences move on.
// - In front of it, a Knuth-Morris-Pratt automaton for `find` is fed with
//   everything written: a `find` wholly inside that settles every later
//   occurrence (`after`), and one that starts in front of the occurrence and
//   reaches into it is found by following the automaton into the original
//   bytes for as long as its partial match still starts in front.
#include "run/run.h"

namespace run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The state of the `find` automaton: how much of `find` the written text ends
// with, or `matched` once `find` lies wholly in the written text.
struct FindState {
    std::size_t partial = 0;
    bool matched = false;
};

inline std::size_t step(const Job& job, std::size_t partial, char byte) {
    const std::string_view find = job.find;
    while (partial > 0 && find[partial] != byte) {
        partial = job.find_border[partial];
    }
    return find[partial] == byte ? partial + 1 : partial;
}

void feed(const Job& job, FindState& state, std::string_view bytes) {
    if (state.matched) {
        return;
    }
    const std::size_t length = job.find.size();
    const char first = job.find[0];
    std::size_t partial = state.partial;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (partial == 0) {
            // Nothing matched yet: skip to the next byte that can start `find`.
            const void* hit = std::memchr(bytes.data() + i, first, bytes.size() - i);
            if (hit == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        }
        partial = step(job, partial, bytes[i]);
        if (partial == length) {
            state.matched = true;
            return;
        }
    }
    state.partial = partial;
}

// Whether a `find` starts in front of offset `at` of `line`, given that the
// text in front of it ends with `partial` bytes of `find` and holds no whole
// `find`.
bool find_reaches_into(const Job& job, std::size_t partial, std::string_view line, std::size_t at) {
    const std::size_t length = job.find.size();
    // While the longest partial match is longer than what was taken from the
    // line, it began in front of `at`; once it is not, no match can.
    for (std::size_t taken = 0; partial > taken; ++taken) {
        if (at + taken >= line.size()) {
            return false;
        }
        partial = step(job, partial, line[at + taken]);
        if (partial == length) {
            return taken + 1 < length;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<Job> make_job(std::string_view search, std::string_view find, std::string_view before,
                              std::string_view after) {
    auto job = std::make_unique<Job>();
    job->search = search;
    job->find = find;
    job->before = before;
    job->after = after;
    job->search_finder = text::make_finder(job->search);
    job->find_finder = text::make_finder(job->find);
    job->find_border = text::border_table(job->find);
    job->search_can_match = !search.empty() && search.find_first_of(std::string_view("\n\x1a", 2)) == npos;
    return job;
}

void rewrite_line(std::string_view line, Job& job, Counters& counters, Output& output) {
    ++counters.lines_total;
    const std::size_t search_length = job.search.size();
    std::size_t done = 0; // bytes of the line already written or replaced
    std::size_t at = job.search_can_match ? text::find_in(job.search_finder, line, 0) : npos;
    if (at == npos) {
        append(output, line);
        return;
    }
    ++counters.lines_found;
    // An empty `find` is never found: every occurrence gets `after`.
    FindState state{0, job.find.empty()};
    // The first original `find` at or after the latest occurrence, searched
    // again only once an occurrence has passed it.
    std::size_t original_find = 0;
    bool original_find_known = false;
    do {
        ++counters.found_count;
        const std::string_view gap = line.substr(done, at - done);
        if (!state.matched && (!original_find_known || original_find < at)) {
            original_find = text::find_in(job.find_finder, line, at);
            original_find_known = true;
        }
        // Without a `find` at or behind this occurrence, none can come later:
        // the rest of the line gets `after` and the automaton is not needed.
        state.matched = state.matched || original_find == npos;
        feed(job, state, gap);
        const bool before = !state.matched && !find_reaches_into(job, state.partial, line, at);
        const std::string_view replacement = before ? job.before : job.after;
        append(output, gap);
        append(output, replacement);
        feed(job, state, replacement);
        if (before) {
            ++counters.before_count;
        } else {
            ++counters.lines_limit;
            ++counters.after_count;
        }
        done = at + search_length;
        at = text::find_in(job.search_finder, line, done);
    } while (at != npos);
    append(output, line.substr(done));
}

void rewrite_lines(Lines lines, Job& job, Counters& counters, Output& output) {
    if (lines.unterminated) {
        rewrite_line(take_line(lines), job, counters, output);
        append_line_end(output);
        return;
    }
    const std::string_view raw = lines.raw;
    const char* const bytes = raw.data();
    std::size_t cursor = 0;
    while (cursor < raw.size()) {
        // Lines in front of the next raw occurrence of `search` hold none:
        // they are copied, and only their line end is rewritten.
        const std::size_t candidate =
            job.search_can_match ? text::find_in(job.search_finder, raw, cursor) : raw.size();
        std::size_t unchanged_from = cursor; // a run already ending in CR LF as it should
        for (;;) {
            const auto* lf = static_cast<const char*>(std::memchr(bytes + cursor, '\n', raw.size() - cursor));
            const auto line_end = static_cast<std::size_t>(lf - bytes);
            std::size_t length = line_end - cursor;
            const bool crlf = length >= 1 && bytes[line_end - 1] == '\r';
            if (crlf && !(length >= 2 && bytes[line_end - 2] == '\r') && line_end < candidate) {
                // Exactly one CR in front of the LF: the output is the input.
                ++counters.lines_total;
                cursor = line_end + 1;
                if (cursor == raw.size()) {
                    break;
                }
                continue;
            }
            append(output, raw.substr(unchanged_from, cursor - unchanged_from));
            for (int dropped = 0; dropped < 2 && length > 0 && bytes[cursor + length - 1] == '\r';
                 ++dropped) {
                --length;
            }
            const std::string_view line = raw.substr(cursor, length);
            if (line_end < candidate) {
                ++counters.lines_total;
                append(output, line);
            } else {
                rewrite_line(line, job, counters, output);
            }
            append_line_end(output);
            cursor = line_end + 1;
            unchanged_from = cursor;
            if (line_end >= candidate || cursor == raw.size()) {
                break;
            }
        }
        append(output, raw.substr(unchanged_from, cursor - unchanged_from));
    }
}

} // namespace run
