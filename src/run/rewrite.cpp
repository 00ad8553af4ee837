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
#include "run/kernels.h"
#include "run/lanes_sse2.h"
#include "run/run.h"

#include <algorithm>
#include <bit>

namespace run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The state of the `find` automaton: how much of `find` the written text ends
// with, or `matched` once `find` lies wholly in the written text.
struct FindState {
    std::size_t partial = 0;
    bool matched = false;
};

inline std::size_t step(std::string_view pattern, const std::vector<std::size_t>& border, std::size_t partial,
                        char byte) {
    while (partial > 0 && pattern[partial] != byte) {
        partial = border[partial];
    }
    return pattern[partial] == byte ? partial + 1 : partial;
}

inline std::size_t step(const Job& job, std::size_t partial, char byte) {
    return step(job.find, job.find_border, partial, byte);
}

// The longest `find` for which the split tables are built: they take
// 2 * |find|^2 / 8 bytes.
constexpr std::size_t split_table_limit = 4096;
// The longest line for which the reversed automaton's states are kept.
constexpr std::size_t suffix_state_limit = std::size_t{4} << 20;

void build_split_tables(Job& job) {
    const std::size_t length = job.find.size();
    if (length < 2 || length > split_table_limit) {
        return;
    }
    const std::size_t words = (length + 63) / 64;
    job.split_words = words;
    const auto set = [words](std::vector<std::uint64_t>& sets, std::size_t state, std::size_t split) {
        sets[state * words + split / 64] |= std::uint64_t{1} << (split % 64);
    };
    const auto inherit = [words](std::vector<std::uint64_t>& sets, std::size_t state, std::size_t from) {
        std::copy_n(sets.begin() + static_cast<std::ptrdiff_t>(from * words), words,
                    sets.begin() + static_cast<std::ptrdiff_t>(state * words));
    };
    // find[0, t) and each of its borders can end the written text.
    job.prefix_splits.assign(length * words, 0);
    for (std::size_t t = 1; t < length; ++t) {
        inherit(job.prefix_splits, t, job.find_border[t]);
        set(job.prefix_splits, t, t);
    }
    // The rest begins with the last l bytes of `find` for h and each border of
    // the reversed automaton's state h: the split point is |find| - l.
    job.reversed_find.assign(job.find.rbegin(), job.find.rend());
    job.reversed_border = text::border_table(job.reversed_find);
    job.suffix_splits.assign((length + 1) * words, 0);
    for (std::size_t h = 1; h <= length; ++h) {
        inherit(job.suffix_splits, h, job.reversed_border[h]);
        if (h < length) {
            set(job.suffix_splits, h, length - h);
        }
    }
}

// The reversed automaton run over the line from its end: at each offset x,
// the longest l such that line[x, x + l) is the end of `find`.
void build_suffix_state(Job& job, std::string_view line) {
    const std::size_t length = job.find.size();
    job.suffix_state.resize(line.size());
    std::size_t state = 0;
    for (std::size_t x = line.size(); x-- > 0;) {
        state = step(job.reversed_find, job.reversed_border, state, line[x]);
        job.suffix_state[x] = static_cast<std::uint16_t>(state);
        if (state == length) {
            state = job.reversed_border[state];
        }
    }
    job.suffix_state_ready = true;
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
bool find_reaches_into(Job& job, std::size_t partial, std::string_view line, std::size_t at) {
    const std::size_t length = job.find.size();
    const std::size_t start_partial = partial;
    // While the longest partial match is longer than what was taken from the
    // line, it began in front of `at`; once it is not, no match can.
    for (std::size_t taken = 0; partial > taken; ++taken) {
        if (at + taken >= line.size()) {
            return false;
        }
        if (taken == job.walk_limit && job.split_words != 0 && line.size() <= suffix_state_limit) {
            // A long walk: the tables answer at once, for this and every
            // later occurrence of the line. A split point b is a match when
            // find[0, b) ends the written text and find[b, |find|) begins
            // the rest.
            if (!job.suffix_state_ready) {
                build_suffix_state(job, line);
            }
            const std::uint64_t* prefixes = job.prefix_splits.data() + start_partial * job.split_words;
            const std::uint64_t* suffixes = job.suffix_splits.data() + job.suffix_state[at] * job.split_words;
            for (std::size_t word = 0; word < job.split_words; ++word) {
                if ((prefixes[word] & suffixes[word]) != 0) {
                    return true;
                }
            }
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
    job->before_holds_find = !find.empty() && before.find(find) != npos;
    job->widest_replacement = std::max({before.size(), after.size(), std::size_t{1}});
    build_split_tables(*job);
    job->search_can_match = !search.empty() && search.find_first_of(std::string_view("\n\x1a", 2)) == npos;
    return job;
}

namespace {

// The next occurrence of `search` in `line` at or after `from`; one byte is
// looked for with memchr directly, as lines with many occurrences call this
// for each of them.
inline std::size_t find_search(Job& job, std::string_view line, std::size_t from) {
    if (job.search.size() == 1) {
        const void* hit = std::memchr(line.data() + from, job.search[0], line.size() - from);
        return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    }
    return text::find_in(job.search_finder, line, from);
}

// Every byte `wanted` of in[0, n) replaced by `replacement`, into `out`. A
// one-byte replacement goes eight bytes at a time: the bytes equal to
// `wanted` are marked in a word and swapped by one exclusive or.
kernels::Replaced replace_bytes_plain(const char* in, std::size_t n, char wanted,
                                      std::string_view replacement, char* out) {
    kernels::Replaced done{n, 0, 0};
    std::size_t i = 0;
    if (replacement.size() == 1) {
        constexpr std::uint64_t ones = 0x0101010101010101U;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FU;
        const std::uint64_t wanted_word = ones * static_cast<unsigned char>(wanted);
        const std::uint64_t swap =
            static_cast<unsigned char>(wanted) ^ static_cast<unsigned char>(replacement[0]);
        // Swaps the hits in the word at `at`; counts those among its bytes
        // from `first_new` on (the ones before it were counted already).
        const auto swap_word = [&](std::size_t at, unsigned first_new) {
            std::uint64_t word;
            std::memcpy(&word, in + at, 8);
            const std::uint64_t differ = word ^ wanted_word;
            // The high bit of each byte that is zero in `differ`, exactly.
            const std::uint64_t hits = ~(((differ & low7) + low7) | differ | low7);
            word ^= (hits >> 7) * swap;
            std::memcpy(out + at, &word, 8);
            // One bit per new hit byte, summed into the top byte by the multiply.
            // The word's bytes from `first_new` on lie at the high end of the
            // word on a little-endian machine and at its low end otherwise.
            const std::uint64_t later = std::endian::native == std::endian::little
                                            ? ~std::uint64_t{0} << (8 * first_new)
                                            : ~std::uint64_t{0} >> (8 * first_new);
            const std::uint64_t counted = first_new == 0 ? hits : hits & later;
            done.count += static_cast<std::int64_t>(((counted >> 7) * ones) >> 56);
        };
        for (; i + 8 <= n; i += 8) {
            swap_word(i, 0);
        }
        if (i < n && n >= 8) {
            // The last bytes as the end of a word that overlaps the one before.
            swap_word(n - 8, static_cast<unsigned>(8 - (n - i)));
            i = n;
        }
        done.written = i;
    }
    for (; i < n; ++i) {
        if (in[i] != wanted) {
            out[done.written++] = in[i];
            continue;
        }
        ++done.count;
        std::memcpy(out + done.written, replacement.data(), replacement.size());
        done.written += replacement.size();
    }
    return done;
}

// The vector kernel for the processor: whole chunks only.
kernels::Replaced replace_bytes_vector(const char* in, std::size_t n, char wanted,
                                       std::string_view replacement, char* out) {
#if defined(TIRVOKAL_HAVE_AVX2)
    if (has_avx2()) {
        return kernels::replace_bytes_avx2(in, n, wanted, replacement.data(), replacement.size(), out);
    }
#endif
#if defined(__SSE2__)
    return kernels::replace_bytes<Sse2>(in, n, wanted, replacement.data(), replacement.size(), out);
#else
    (void)in, (void)n, (void)wanted, (void)replacement, (void)out;
    return {0, 0, 0};
#endif
}

// Appends `text` with every occurrence of `search` replaced by `after`, the
// first of them at `at`; returns how many there were. Once no `find` can
// come before an occurrence any more, this is all that is left of a line.
std::int64_t replace_rest(std::string_view text, std::size_t at, Job& job, Sink& sink) {
    const std::string_view after = job.after;
    std::int64_t count = 0;
    append(sink, text.substr(0, at));
    std::size_t i = at;
    if (job.search.size() == 1) {
        const char wanted = job.search[0];
        const std::size_t piece =
            std::max<std::size_t>(64, (std::size_t{64} << 10) / std::max<std::size_t>(1, after.size()));
        while (i < text.size()) {
            const std::size_t length = std::min(text.size() - i, piece);
            char* const out = reserve(sink, kernels::replace_room(length, after.size()));
            if (out == nullptr) {
                break; // a buffer smaller than a piece: the loop below serves
            }
            // Short texts (the rest of a dense line) skip the vector setup.
            const kernels::Replaced done =
                length >= 64 ? replace_bytes_vector(text.data() + i, length, wanted, after, out)
                             : kernels::Replaced{0, 0, 0};
            const kernels::Replaced tail = replace_bytes_plain(
                text.data() + i + done.consumed, length - done.consumed, wanted, after, out + done.written);
            sink.next += done.written + tail.written;
            count += done.count + tail.count;
            i += length;
        }
        if (i == text.size()) {
            return count;
        }
        at = text::find_in(job.search_finder, text, i);
    }
    while (at != npos) {
        ++count;
        append(sink, text.substr(i, at - i));
        append(sink, after);
        i = at + job.search.size();
        at = find_search(job, text, i);
    }
    append(sink, text.substr(i));
    return count;
}

// The occurrences in front of the last one that can still get `before`,
// for a one-byte `find`: a `find` in front of an occurrence is then one in the
// gap in front of it (or in a replacement written earlier), and one behind it
// is an original byte. Returns where the rest of the line starts and leaves
// `at` at its first occurrence (npos when there is none).
std::size_t decide_one_byte_find(std::string_view line, std::size_t& at, Job& job, Counters& counters,
                                 Sink& sink) {
    const char find = job.find[0];
    std::size_t done = 0;
    std::size_t next_find = 0; // the first original `find` at or after `done`
    bool next_find_known = false;
    for (;;) {
        if (!next_find_known || next_find < done) {
            const void* hit = std::memchr(line.data() + done, find, line.size() - done);
            next_find =
                hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
            next_find_known = true;
        }
        if (next_find == npos || next_find < at) {
            return done; // none behind it, or one in the gap: `after` from here on
        }
        ++counters.found_count;
        ++counters.before_count;
        append(sink, line.substr(done, at - done));
        append(sink, job.before);
        done = at + job.search.size();
        at = find_search(job, line, done);
        if (at == npos || job.before_holds_find) {
            return done;
        }
    }
}

// The same for any `find`, with the automaton.
std::size_t decide(std::string_view line, std::size_t& at, Job& job, Counters& counters, Sink& sink) {
    job.suffix_state_ready = false; // a new line
    std::size_t done = 0;
    FindState state{0, false};
    // The first original `find` at or after the latest occurrence, searched
    // again only once an occurrence has passed it.
    std::size_t original_find = 0;
    bool original_find_known = false;
    for (;;) {
        if (!state.matched && (!original_find_known || original_find < at)) {
            original_find = text::find_in(job.find_finder, line, at);
            original_find_known = true;
        }
        // Without a `find` at or behind this occurrence, none can come later.
        if (state.matched || original_find == npos) {
            return done;
        }
        ++counters.found_count;
        const std::string_view gap = line.substr(done, at - done);
        feed(job, state, gap);
        const bool before = !state.matched && !find_reaches_into(job, state.partial, line, at);
        const std::string_view replacement = before ? job.before : job.after;
        append(sink, gap);
        append(sink, replacement);
        feed(job, state, replacement);
        if (before) {
            ++counters.before_count;
        } else {
            ++counters.lines_limit;
            ++counters.after_count;
        }
        done = at + job.search.size();
        at = find_search(job, line, done);
        if (at == npos) {
            return done;
        }
    }
}

// A short line with a one-byte `search` and a one-byte `find`, in one pass
// over its bytes: the line of a dense file costs a few instructions a byte
// instead of several calls per occurrence. Returns false, having written
// nothing, where the line does not fit the buffer's free room.
bool rewrite_short_line_one_bytes(std::string_view line, std::size_t at, Job& job, Counters& counters,
                                  Sink& sink) {
    const std::size_t room = line.size() * job.widest_replacement;
    if (room > (std::size_t{64} << 10)) {
        return false;
    }
    char* const start = reserve(sink, room);
    if (start == nullptr) {
        return false;
    }
    const char wanted = job.search[0];
    const char find = job.find[0];
    const char* const bytes = line.data();
    const void* first_find = std::memchr(bytes, find, line.size());
    // From here on every occurrence gets `after`: a `find` has been written,
    // or none is left at or behind the scan.
    bool settled =
        first_find == nullptr || (wanted != find && static_cast<const char*>(first_find) < bytes + at);
    std::int64_t before_count = 0;
    std::int64_t after_count = 0;
    char* out = start;
    if (at <= 16) {
        copy_short(out, bytes, at);
    } else {
        std::memcpy(out, bytes, at);
    }
    out += at;
    std::size_t i = at;
    // Up to the first `find`: occurrences get `before` until it is passed in
    // a gap or written in a replacement.
    for (; i < line.size() && !settled; ++i) {
        const char byte = bytes[i];
        if (byte != wanted) {
            *out++ = byte;
            settled = byte == find;
            continue;
        }
        ++before_count;
        // When `search` is `find`, each occurrence is itself the first `find`
        // ahead; otherwise that `find` still lies ahead. Either way only a
        // `find` in `before` settles the line here.
        settled = job.before_holds_find;
        if (job.before.size() == 1) {
            *out++ = job.before[0];
        } else {
            std::memcpy(out, job.before.data(), job.before.size());
            out += job.before.size();
        }
    }
    // The rest: every occurrence gets `after`.
    const kernels::Replaced rest = replace_bytes_plain(bytes + i, line.size() - i, wanted, job.after, out);
    out += rest.written;
    after_count = rest.count;
    sink.next = out;
    counters.found_count += before_count + after_count;
    counters.before_count += before_count;
    counters.after_count += after_count;
    counters.lines_limit += after_count;
    return true;
}

} // namespace

// First the occurrences that may get `before`, then, once no `find` can come
// before an occurrence any more, all the rest get `after`. An empty `find` is
// never found: every occurrence gets `after`.
void rewrite_line_from(std::string_view line, std::size_t at, Job& job, Counters& counters, Sink& sink) {
    ++counters.lines_total;
    if (at == npos) {
        append(sink, line);
        return;
    }
    ++counters.lines_found;
    if (job.search.size() == 1 && job.find.size() == 1 && line.size() <= 256 &&
        rewrite_short_line_one_bytes(line, at, job, counters, sink)) {
        return;
    }
    std::size_t done = 0;
    if (job.find.size() == 1) {
        done = decide_one_byte_find(line, at, job, counters, sink);
    } else if (!job.find.empty()) {
        done = decide(line, at, job, counters, sink);
    }
    if (at == npos) {
        append(sink, line.substr(done));
        return;
    }
    const std::int64_t rest = replace_rest(line.substr(done), at - done, job, sink);
    counters.found_count += rest;
    counters.lines_limit += rest;
    counters.after_count += rest;
}

void rewrite_line(std::string_view line, Job& job, Counters& counters, Sink& sink) {
    rewrite_line_from(line, job.search_can_match ? text::find_in(job.search_finder, line, 0) : npos, job,
                      counters, sink);
}

} // namespace run
