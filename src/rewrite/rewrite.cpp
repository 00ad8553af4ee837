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
//   bytes for a few of them; a longer walk is cut short by the straddle
//   tables, so an occurrence costs O(log^2 |find|) at most.
#include "rewrite/rewrite.h"
#include "rewrite/decision.h"
#include "rewrite/decision_rule.h"
#include "rewrite/kernels.h"
#include "rewrite/lanes_sse2.h"
#include "rewrite/vector_level.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <variant>

namespace tirvokal::rewrite {
namespace {

constexpr std::size_t npos = std::string_view::npos;

inline std::size_t step(std::string_view pattern, const std::vector<std::size_t>& border, std::size_t partial,
                        char byte) {
    while (partial > 0 && pattern[partial] != byte) {
        partial = border[partial];
    }
    return pattern[partial] == byte ? partial + 1 : partial;
}

inline std::size_t step(const Job& job, std::size_t partial, char byte) {
    return step(job.find(), job.find_border(), partial, byte);
}

// The smallest batch of reversed automaton states computed at once; a longer
// `find` takes batches of its own length.
constexpr std::size_t rest_state_batch = 4096;

std::size_t rest_state_batch_for(std::size_t find_length) {
    return std::max(rest_state_batch, find_length);
}

// The reversed automaton's state at offset `at` of `line`: the longest end of
// `find` that line[at, ...) begins with. Calls for one line come with `at`
// rising; a batch is computed when `at` leaves the last one, from the bytes
// of the batch and |find| - 1 more, so each offset costs O(1).
std::size_t rest_state_at(Worker& worker, std::string_view line, std::size_t at) {
    const Job& job = worker.job;
    if (at < worker.scratch.rest_state_from || at >= worker.scratch.rest_state_end) {
        const std::size_t length = job.find().size();
        const std::size_t batch = rest_state_batch_for(length);
        const std::size_t seen = std::min(line.size() - at, batch + length - 1);
        job.straddle().rest_states(line.substr(at, seen), worker.scratch.rest_state);
        worker.scratch.rest_state_from = at;
        // Only states with |find| - 1 of the bytes seen behind them, or the
        // line's end among them, see all they need.
        worker.scratch.rest_state_end = at + (at + seen == line.size() ? seen : seen - (length - 1));
    }
    return worker.scratch.rest_state[at - worker.scratch.rest_state_from];
}

} // namespace

void feed(const Job& job, FindState& state, std::string_view bytes) {
    if (state.matched) {
        return;
    }
    const std::size_t length = job.find().size();
    const char first = job.find()[0];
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

// How far the automaton walks into the original bytes before the straddle
// tables answer: a short walk costs less than their look-up.
constexpr std::size_t walk_limit = 2;

bool find_reaches_into(Worker& worker, std::size_t partial, std::string_view line, std::size_t at) {
    const Job& job = worker.job;
    const std::size_t length = job.find().size();
    const std::size_t start_partial = partial;
    // While the longest partial match is longer than what was taken from the
    // line, it began in front of `at`; once it is not, no match can.
    for (std::size_t taken = 0; partial > taken; ++taken) {
        if (at + taken >= line.size()) {
            return false;
        }
        if (taken == walk_limit) {
            // A long walk: the straddle tables answer at once. The reversed
            // automaton's state sums up the rest.
            return job.straddle().find_straddles(start_partial, rest_state_at(worker, line, at)) != 0;
        }
        partial = step(job, partial, line[at + taken]);
        if (partial == length) {
            return true; // it began in front of `at`: it has more bytes than were taken
        }
    }
    return false;
}

std::size_t take_occurrence(std::string_view text, std::size_t from, std::size_t at, bool find_ahead,
                            FindState& state, Worker& worker, Counters& counters, output::Sink& sink) {
    const Job& job = worker.job;
    ++counters.found_count;
    const std::string_view gap = text.substr(from, at - from);
    // Once a `find` is written, or none is ahead, every occurrence from here
    // on gets `after`, and the automaton has nothing more to tell.
    const bool open = find_ahead && !state.matched;
    bool before = false;
    if (open) {
        feed(job, state, gap);
        before = gets_before(find_ahead, state.matched || find_reaches_into(worker, state.partial, text, at));
    }
    const std::string_view replacement = before ? job.before() : job.after();
    sink.append(gap);
    sink.append(replacement);
    if (open) {
        feed(job, state, replacement);
    }
    ++(before ? counters.before_count : counters.after_count);
    return at + job.search().size();
}

std::variant<std::unique_ptr<Job>, system::Failure>
Job::make(std::string_view search, std::string_view find, std::string_view before, std::string_view after) {
    std::unique_ptr<Job> job(new (std::nothrow) Job());
    if (job == nullptr) {
        return system::Failure{ENOMEM};
    }
    // The texts' copies and tables are the standard library's allocations,
    // whose failure is an exception: it ends here, as a value.
    try {
        if (const int error = job->prepare(search, find, before, after); error != 0) {
            return system::Failure{error};
        }
    } catch (const std::bad_alloc&) {
        return system::Failure{ENOMEM};
    }
    job->check();
    return job;
}

int Job::prepare(std::string_view search, std::string_view find, std::string_view before,
                 std::string_view after) {
    search_ = search;
    find_ = find;
    before_ = before;
    after_ = after;
    find_border_ = text::border_table(find_);
    // Linear, where a plain search of a long `find` in a long `before` is not.
    text::Finder find_finder = text::make_finder(find_);
    before_holds_find_ = !find.empty() && text::find_in(find_finder, before, 0) != npos;
    widest_replacement_ = std::max({before.size(), after.size(), std::size_t{1}});
    if (find.size() >= 2) {
        auto straddle = Straddle::make(find_);
        if (const auto* failure = std::get_if<system::Failure>(&straddle)) {
            return failure->error;
        }
        straddle_ = std::get<Straddle>(std::move(straddle));
    }
    find_backwards_.assign(find.rbegin(), find.rend());
    search_can_match_ = !search.empty() && search.find_first_of(std::string_view("\n\x1a", 2)) == npos;
    return 0;
}

void Job::check() const {
    assert(find_border_.size() == find_.size() + 1);
    assert(find_backwards_.size() == find_.size() &&
           std::equal(find_.rbegin(), find_.rend(), find_backwards_.begin()));
    assert(widest_replacement_ >= 1 && widest_replacement_ >= before_.size() &&
           widest_replacement_ >= after_.size() &&
           (widest_replacement_ == 1 || widest_replacement_ == std::max(before_.size(), after_.size())));
    assert(!before_holds_find_ || (!find_.empty() && before_.size() >= find_.size()));
    assert(search_can_match_ ==
           (!search_.empty() && search_.find_first_of(std::string_view("\n\x1a", 2)) == npos));
}

std::variant<Worker, system::Failure> Worker::make(const Job& plan) {
    Worker worker(plan);
    // Ready now, not on first need: a worker thread, or the reader while
    // workers run, has no way back from an allocation that fails in the
    // middle of a run. The finders' tables are the standard library's
    // allocations: their failure ends here, as a value.
    try {
        worker.scratch.search_finder = text::make_ready_finder(plan.search());
        worker.scratch.find_finder = text::make_ready_finder(plan.find());
        worker.scratch.find_backwards_finder = text::make_ready_finder(plan.find_backwards());
        if (plan.find().size() >= 2) {
            worker.scratch.rest_state.resize(rest_state_batch_for(plan.find().size()) + plan.find().size() -
                                             1);
        }
    } catch (const std::bad_alloc&) {
        return system::Failure{ENOMEM};
    }
    return worker;
}

namespace {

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
    const VectorLevel level = vector_level();
    if (level == VectorLevel::plain) {
        return {0, 0, 0};
    }
#if defined(TIRVOKAL_HAVE_AVX2)
    if (level >= VectorLevel::avx2) {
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

} // namespace

std::int64_t replace_all(std::string_view text, std::size_t at, Worker& worker, std::string_view replacement,
                         output::Sink& sink) {
    const Job& job = worker.job;
    const std::string_view after = replacement;
    std::int64_t count = 0;
    sink.append(text.substr(0, at));
    std::size_t i = at;
    if (job.search().size() == 1) {
        const char wanted = job.search()[0];
        // A stretch whose output is about as large as the copy loops'.
        const std::size_t stretch =
            std::max<std::size_t>(64, kernels::stretch / std::max<std::size_t>(1, after.size()));
        while (i < text.size()) {
            const std::size_t length = std::min(text.size() - i, stretch);
            char* const out = sink.reserve(kernels::replace_space(length, after.size()));
            if (out == nullptr) {
                break; // a buffer smaller than a stretch's output: the loop below serves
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
        at = text::find_in(worker.scratch.search_finder, text, i);
    }
    while (at != npos) {
        ++count;
        sink.append(text.substr(i, at - i));
        sink.append(after);
        i = at + job.search().size();
        at = find_search(worker, text, i);
    }
    sink.append(text.substr(i));
    return count;
}

namespace {

std::int64_t replace_rest(std::string_view text, std::size_t at, Worker& worker, output::Sink& sink) {
    const Job& job = worker.job;
    return replace_all(text, at, worker, job.after(), sink);
}

// The occurrences in front of the last one that can still get `before`,
// for a one-byte `find`: a `find` in front of an occurrence is then one in the
// gap in front of it (or in a replacement written earlier), and one behind it
// is an original byte. Returns where the rest of the line starts and leaves
// `at` at its first occurrence (npos when there is none).
std::size_t decide_one_byte_find(std::string_view line, std::size_t& at, Worker& worker, Counters& counters,
                                 output::Sink& sink) {
    const Job& job = worker.job;
    const char find = job.find()[0];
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
        // A `find` in the gap is one in front; one of an earlier `before`
        // ended the line's decisions below.
        if (!gets_before(next_find != npos, next_find < at)) {
            return done; // `after` from here on
        }
        ++counters.found_count;
        ++counters.before_count;
        sink.append(line.substr(done, at - done));
        sink.append(job.before());
        done = at + job.search().size();
        at = find_search(worker, line, done);
        if (at == npos || job.before_holds_find()) {
            return done;
        }
    }
}

// The original `find`s of a line in order, each looked at once: the first
// by the quick scan; one behind it, which may overlap it, by going on with the
// automaton from its end until no partial match is left, and the quick scan
// from there. Searching afresh from each occurrence would verify the same
// overlapping `find`s again and again (a line of `a` and a `find` of many
// `a`).
struct OriginalFinds {
    std::size_t next = 0;       // the latest `find` found; npos: there is no more
    std::size_t scan_end = 0;   // the automaton's state over line[0, scan_end) is scan_state
    std::size_t scan_state = 0; // |find| where the latest `find` ends at scan_end
    bool known = false;         // nothing is searched yet
};

// The first original `find` that starts at or after `at`, which lies behind
// the latest one found.
std::size_t next_original_find(Worker& worker, std::string_view line, OriginalFinds& finds, std::size_t at) {
    const Job& job = worker.job;
    const std::size_t length = job.find().size();
    std::size_t from = at;
    if (finds.known && at < finds.scan_end) {
        std::size_t state = finds.scan_state;
        std::size_t i = finds.scan_end;
        for (; i < line.size(); ++i) {
            if (state == length) {
                state = job.find_border()[length];
            }
            state = step(job, state, line[i]);
            if (state == length && i + 1 - length >= at) {
                finds = {i + 1 - length, i + 1, length, true};
                return finds.next;
            }
            if (state == 0) {
                break; // no `find` starts at or in front of i
            }
        }
        if (i >= line.size()) {
            finds = {npos, line.size(), 0, true};
            return npos;
        }
        from = i + 1;
    }
    const std::size_t found =
        from < line.size() ? text::find_in(worker.scratch.find_finder, line, from) : npos;
    finds = {found, found == npos ? line.size() : found + length, length, true};
    return found;
}

// The same for any `find`, with the automaton.
std::size_t decide(std::string_view line, std::size_t& at, Worker& worker, Counters& counters,
                   output::Sink& sink) {
    worker.scratch.rest_state_from = 0; // a new line: no states known
    worker.scratch.rest_state_end = 0;
    std::size_t done = 0;
    FindState state{0, false};
    // The first original `find` at or after the latest occurrence, searched
    // again only once an occurrence has passed it.
    OriginalFinds finds;
    std::size_t original_find = 0;
    for (;;) {
        if (!state.matched && (!finds.known || original_find < at)) {
            original_find = next_original_find(worker, line, finds, at);
        }
        // Without a `find` at or behind this occurrence, none can come later.
        if (state.matched || original_find == npos) {
            return done;
        }
        done = take_occurrence(line, done, at, true, state, worker, counters, sink);
        at = find_search(worker, line, done);
        if (at == npos) {
            return done;
        }
    }
}

// A short line with a one-byte `search` and a one-byte `find`, in one pass
// over its bytes: the line of a dense file costs a few instructions a byte
// instead of several calls per occurrence. Returns false, having written
// nothing, where the line does not fit the buffer's free space.
bool rewrite_short_line_one_bytes(std::string_view line, std::size_t at, Worker& worker, Counters& counters,
                                  output::Sink& sink) {
    const Job& job = worker.job;
    const std::size_t space = line.size() * job.widest_replacement();
    if (space > (std::size_t{64} << 10)) {
        return false;
    }
    char* const start = sink.reserve(space);
    if (start == nullptr) {
        return false;
    }
    const char wanted = job.search()[0];
    const char find = job.find()[0];
    const char* const bytes = line.data();
    const void* first_find = std::memchr(bytes, find, line.size());
    // From here on every occurrence gets `after`: a `find` has been written,
    // or none is left at or behind the scan. Until then one starts at or
    // behind each occurrence: the line's first lies ahead until the scan
    // passes it, and when `search` is `find` each occurrence is one (the
    // first at `at`, with none in front).
    const bool find_in_line = first_find != nullptr;
    bool settled =
        !gets_before(find_in_line, find_in_line && static_cast<const char*>(first_find) < bytes + at);
    std::int64_t before_count = 0;
    std::int64_t after_count = 0;
    char* out = start;
    if (at <= 16) {
        output::copy_short(out, bytes, at);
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
            settled = !gets_before(true, byte == find);
            continue;
        }
        ++before_count;
        // Only a `find` in `before` puts one in front here.
        settled = !gets_before(true, job.before_holds_find());
        if (job.before().size() == 1) {
            *out++ = job.before()[0];
        } else {
            std::memcpy(out, job.before().data(), job.before().size());
            out += job.before().size();
        }
    }
    // The rest: every occurrence gets `after`.
    const kernels::Replaced rest = replace_bytes_plain(bytes + i, line.size() - i, wanted, job.after(), out);
    out += rest.written;
    after_count = rest.count;
    sink.next = out;
    counters.found_count += before_count + after_count;
    counters.before_count += before_count;
    counters.after_count += after_count;
    return true;
}

} // namespace

// First the occurrences that may get `before`, then, once no `find` can come
// before an occurrence any more, all the rest get `after`. An empty `find` is
// never found: every occurrence gets `after`.
void rewrite_line_from(std::string_view line, std::size_t at, Worker& worker, Counters& counters,
                       output::Sink& sink) {
    const Job& job = worker.job;
    ++counters.lines_total;
    if (at == npos) {
        sink.append(line);
        return;
    }
    ++counters.lines_found;
    if (job.search().size() == 1 && job.find().size() == 1 && line.size() <= 256 &&
        rewrite_short_line_one_bytes(line, at, worker, counters, sink)) {
        return;
    }
    std::size_t done = 0;
    if (job.find().size() == 1) {
        done = decide_one_byte_find(line, at, worker, counters, sink);
    } else if (!job.find().empty()) {
        done = decide(line, at, worker, counters, sink);
    }
    if (at == npos) {
        sink.append(line.substr(done));
        return;
    }
    const std::int64_t rest = replace_rest(line.substr(done), at - done, worker, sink);
    counters.found_count += rest;
    counters.after_count += rest;
}

void rewrite_line(std::string_view line, Worker& worker, Counters& counters, output::Sink& sink) {
    const Job& job = worker.job;
    rewrite_line_from(line,
                      job.search_can_match() ? text::find_in(worker.scratch.search_finder, line, 0) : npos,
                      worker, counters, sink);
}

} // namespace tirvokal::rewrite
