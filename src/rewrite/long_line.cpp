// The rewriting of a line longer than the reader's block.
//
// Such a line is rewritten in two passes over its bytes in the file, holding
// one window of it at a time: `window` bytes whose occurrences are taken, and
// the look-ahead behind them. An occurrence at offset p of the line still has
// the original bytes at and behind it, so "a `find` starts at or behind it" is
// exactly "p is at or before the start F of the line's last original `find`":
// the first pass finds F, searching backwards from the last byte of `find`
// that the long scan saw (for a line without that byte there is nothing to
// search, and this pass reads nothing). The second pass rewrites window by
// window as for a short line: the automaton over the written text tells a
// `find` in front of the occurrence, and the look-ahead is the longer of
// |search| - 1 and |find| - 1 bytes, so that an occurrence that begins in the
// window, and a `find` that reaches from the written text into the
// occurrence, lie wholly in what is held.

#include "rewrite/decision.h"
#include "rewrite/decision_rule.h"
#include "rewrite/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tirvokal::rewrite {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::int64_t no_find = -1;

// Up to `size` bytes at `offset`, into `got`: fewer only where the file now
// ends. 0 or an errno.
int read_bytes(const input::LineReader& reader, std::int64_t offset, char* data, std::size_t size,
               std::size_t& got) {
    got = 0;
    while (got < size) {
        std::size_t more = 0;
        if (const int error =
                reader.read_input_at(offset + static_cast<std::int64_t>(got), data + got, size - got, more);
            error != 0) {
            return error;
        }
        if (more == 0) {
            break;
        }
        got += more;
    }
    return 0;
}

struct LongLinePass {
    const input::LineReader& reader;
    input::LongLine line;
    Worker& worker;
    Counters& counters;
    output::Sink& sink;
    std::size_t window;               // occurrences are taken from this many bytes at a time
    std::size_t look;                 // and the bytes behind them are held as well
    char* buffer;                     // window + look bytes
    std::int64_t last_find = no_find; // F, from the line's start
    // Where the second pass stands.
    std::int64_t done = 0; // the line's bytes in front of this are written
    FindState state{0, false};
    // From here on every occurrence gets `after`: a `find` lies in the
    // written text, or none is left at or behind the occurrences.
    bool settled = false;
    bool replaced_any = false;
};

// Reverses the bytes in place, eight at a time from both ends: a byte swap of
// a word loaded from memory and stored back reverses its bytes in memory on
// either byte order.
void reverse_bytes(char* data, std::size_t size) {
    std::size_t low = 0;
    std::size_t high = size;
    while (high - low >= 16) {
        std::uint64_t front = 0;
        std::uint64_t back = 0;
        std::memcpy(&front, data + low, 8);
        std::memcpy(&back, data + high - 8, 8);
        front = __builtin_bswap64(front);
        back = __builtin_bswap64(back);
        std::memcpy(data + low, &back, 8);
        std::memcpy(data + high - 8, &front, 8);
        low += 8;
        high -= 8;
    }
    while (high - low >= 2) {
        --high;
        const char byte = data[low];
        data[low] = data[high];
        data[high] = byte;
        ++low;
    }
}

// The start of the line's last `find`: windows backwards from the end of the
// last byte of `find` that the reader saw (LongLine::watched_end), each
// overlapping the one behind it by |find| - 1 bytes and searched reversed for
// the reversed `find`, whose first occurrence is the window's last `find` (a
// one-byte `find` is looked for from the window's end directly).
int find_last_find(LongLinePass& pass) {
    const std::size_t m = pass.worker.job.find().size();
    pass.last_find = no_find;
    // The last `find` ends at or before the last place of its last byte.
    std::int64_t high = std::min(pass.line.watched_end, pass.line.length);
    // Where no occurrence can be, there is nothing to decide.
    if (!pass.worker.job.search_can_match() || m == 0 || static_cast<std::int64_t>(m) > high) {
        return 0;
    }
    for (;;) {
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(high, static_cast<std::int64_t>(pass.window + m - 1)));
        const std::int64_t low = high - static_cast<std::int64_t>(size);
        std::size_t got = 0;
        if (const int error = read_bytes(pass.reader, pass.line.start + low, pass.buffer, size, got);
            error != 0) {
            return error;
        }
        if (got == size && m == 1) {
            if (const std::size_t hit =
                    text::last_byte(std::string_view(pass.buffer, size), pass.worker.job.find()[0]);
                hit != npos) {
                pass.last_find = low + static_cast<std::int64_t>(hit);
                return 0;
            }
        } else if (got == size) {
            reverse_bytes(pass.buffer, size);
            const std::size_t hit = text::find_in(pass.worker.scratch.find_backwards_finder,
                                                  std::string_view(pass.buffer, size), 0);
            if (hit != npos) {
                pass.last_find = low + static_cast<std::int64_t>(size - hit - m);
                return 0;
            }
        }
        // A window the file no longer holds whole has no `find` to count on.
        if (low == 0) {
            return 0;
        }
        high = low + static_cast<std::int64_t>(m - 1);
    }
}

// The window of the line at pass.done and its look-ahead, as far as the line
// goes: read into the buffer. Where the file was cut under the run, the line
// ends with it. 0 or an errno.
int read_window(LongLinePass& pass, std::string_view& held) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        pass.line.length - pass.done, static_cast<std::int64_t>(pass.window + pass.look)));
    std::size_t got = 0;
    if (const int error = read_bytes(pass.reader, pass.line.start + pass.done, pass.buffer, wanted, got);
        error != 0) {
        return error;
    }
    if (got < wanted) {
        pass.line.length = pass.done + static_cast<std::int64_t>(got);
    }
    held = std::string_view(pass.buffer, got);
    return 0;
}

// Whether, before the line is settled, the occurrences up to the next `find`
// byte all get `before` at once: one-byte `search` and `find` that differ,
// and a `before` that holds no `find`.
bool before_up_to_find_byte(const Job& job) {
    return job.search().size() == 1 && job.find().size() == 1 && job.search() != job.find() &&
           !job.before_holds_find();
}

// Every occurrence of a one-byte `search` in the held bytes from `from` to
// `to`, the first of them at `at`, replaced by `before` or by `after`, and
// the bytes written. Returns `to`.
std::size_t replace_up_to(LongLinePass& pass, std::string_view held, std::size_t from, std::size_t at,
                          std::size_t to, bool before) {
    const Job& job = pass.worker.job;
    const std::int64_t count = replace_all(held.substr(from, to - from), at - from, pass.worker,
                                           before ? job.before() : job.after(), pass.sink);
    pass.counters.found_count += count;
    (before ? pass.counters.before_count : pass.counters.after_count) += count;
    return to;
}

// The occurrences that begin in [0, region) of the held bytes, written up to
// the last of them. Returns where the written bytes end.
std::size_t replace_in_window(LongLinePass& pass, std::string_view held, std::size_t region) {
    const Job& job = pass.worker.job;
    std::size_t from = 0; // the held bytes in front of this are written
    for (;;) {
        const std::size_t at = find_search(pass.worker, held, from);
        if (at == npos || at >= region) {
            return from;
        }
        // Behind F, or behind a `find` written, every occurrence gets `after`.
        if (!pass.settled &&
            !gets_before(pass.done + static_cast<std::int64_t>(at) <= pass.last_find, pass.state.matched)) {
            pass.settled = true;
        }
        pass.replaced_any = true;
        if (pass.settled && job.search().size() == 1) {
            return replace_up_to(pass, held, from, at, region, false);
        }
        if (!pass.settled && before_up_to_find_byte(job)) {
            // No `find` in the written text, and every occurrence up to the
            // next `find` byte has none in front and one (that byte, at or
            // before F) behind it.
            const std::size_t stop = std::min(held.find(job.find()[0], from), region);
            if (at < stop) {
                from = replace_up_to(pass, held, from, at, stop, gets_before(true, false));
                continue;
            }
        }
        from =
            take_occurrence(held, from, at, !pass.settled, pass.state, pass.worker, pass.counters, pass.sink);
    }
}

// The window of the held bytes, the line's bytes from pass.done on: its
// occurrences replaced and its bytes written. The last window of the line
// takes all it holds.
void rewrite_window(LongLinePass& pass, std::string_view held, bool searching) {
    const bool last = pass.done + static_cast<std::int64_t>(held.size()) == pass.line.length;
    const std::size_t region = last ? held.size() : pass.window;
    // A new window: no reversed automaton states known.
    pass.worker.scratch.rest_state_from = 0;
    pass.worker.scratch.rest_state_end = 0;
    // The last occurrence may end in the look-ahead.
    std::size_t written = searching ? replace_in_window(pass, held, region) : 0;
    if (written < region) {
        const std::string_view gap = held.substr(written, region - written);
        if (!pass.settled) {
            feed(pass.worker.job, pass.state, gap);
        }
        pass.sink.append(gap);
        written = region;
    }
    pass.done += static_cast<std::int64_t>(written);
}

// The second pass: the line window by window, from its start.
int rewrite_windows(LongLinePass& pass) {
    const Job& job = pass.worker.job;
    const bool searching =
        job.search_can_match() && static_cast<std::int64_t>(job.search().size()) <= pass.line.length;
    while (pass.done < pass.line.length) {
        std::string_view held;
        if (const int error = read_window(pass, held); error != 0) {
            return error;
        }
        if (held.empty()) {
            break; // the file now ends here
        }
        rewrite_window(pass, held, searching);
    }
    if (pass.replaced_any) {
        ++pass.counters.lines_found;
    }
    return 0;
}

// The bytes held behind a window: an occurrence that begins in it, and a
// `find` that reaches from the written text into the occurrence, lie wholly
// in the window and these.
std::size_t look_ahead(const Job& job) {
    return std::max({job.search().size(), job.find().size(), std::size_t{1}}) - 1;
}

// The window the long-line path takes at a time: small enough that it and
// what is made of it stay in the core's cache while the next is read, and
// large enough that the look-ahead read again with each is a small part.
std::size_t window_for(std::size_t window_size, std::size_t look) {
    constexpr std::size_t cached_window = std::size_t{64} << 10;
    return std::max<std::size_t>(std::min(window_size, std::max(cached_window, 8 * look)), 1);
}

} // namespace

void prepare_for_long_lines(input::LineReader& reader, const Job& job) {
    if (!job.find().empty()) {
        reader.watch_byte(job.find().back());
    }
}

int rewrite_long_line(const input::LineReader& reader, input::LongLine line, Worker& worker,
                      Counters& counters, output::Sink& sink, std::size_t window_size) {
    const Job& job = worker.job;
    ++counters.lines_total;
    const std::size_t look = look_ahead(job);
    const std::size_t window = window_for(window_size, look);
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[window + look]);
    if (!buffer) {
        return ENOMEM;
    }
    LongLinePass pass{reader, line, worker, counters, sink, window, look, buffer.get()};
    if (const int error = find_last_find(pass); error != 0) {
        return error;
    }
    pass.settled = pass.last_find == no_find;
    if (const int error = rewrite_windows(pass); error != 0) {
        return error;
    }
    sink.append_line_end();
    return 0;
}

} // namespace tirvokal::rewrite
