// The rewriting of a line longer than the reader's block.
//
// A line longer than the reader's block is rewritten in two passes over its
// bytes in the file, holding one piece at a time. An occurrence at offset p of
// the line still has the original bytes at and behind it, so "a `find` starts
// at or behind it" is exactly "p is at or before the start F of the line's
// last original `find`": the first pass finds F, searching backwards from the
// last byte of `find` that the reader's scan for the line's end saw (for a line
// without that byte there is nothing to search, and this pass reads nothing).
// The second pass rewrites piece by piece as for a short line: the
// automaton over the written text tells a `find` in front of the occurrence,
// and each piece is read with a look-ahead of the longer of |search| - 1 and
// |find| - 1 bytes, so that an occurrence that begins in the piece, and a
// `find` that reaches from the written text into the occurrence, lie wholly in
// what is held.
//
// A line without `find` has no F, and the second pass then needs nothing of
// the first: every occurrence gets `after`. So the line is written while the
// reader scans it (rewrite_stepped_long_line), as that second pass, up to
// what the scan knows to be in the line; the writing waits once the last byte
// of `find` turns up, and the first pass, once the scan is done, settles it:
// where F exists, the sink takes back what was written of the line and the
// two passes go as above.

#include "rewrite/decision.h"
#include "rewrite/rewrite.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace run {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::int64_t no_find = -1;

// Up to `size` bytes at `offset`, into `got`: fewer only where the file now
// ends. 0 or an errno.
int read_piece(const LineReader& reader, std::int64_t offset, char* data, std::size_t size,
               std::size_t& got) {
    got = 0;
    while (got < size) {
        std::size_t more = 0;
        if (const int error =
                read_input_at(reader, offset + static_cast<std::int64_t>(got), data + got, size - got, more);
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
    const LineReader& reader;
    LongLine line;
    Worker& worker;
    Counters& counters;
    Sink& sink;
    std::size_t piece;                // occurrences are taken from this many bytes at a time
    std::size_t look;                 // and the bytes behind them are held as well
    char* buffer;                     // piece + look bytes
    std::int64_t last_find = no_find; // F, from the line's start
    // Where the second pass stands, kept from one call to the next while
    // the line is rewritten ahead of its scan.
    std::int64_t done = 0; // the line's bytes in front of this are written
    FindState state{0, false};
    // From here on every occurrence gets `after`: a `find` lies in the
    // written text, or none is left at or behind the scan.
    bool settled = false;
    bool replaced_any = false;
    bool cut_short = false; // ahead of the scan, a piece the file no longer held whole
    // Bytes of the line the reader holds, from file offset held_at: a
    // window that lies in them is taken from there instead of read again.
    std::string_view held = {};
    std::int64_t held_at = 0;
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
            std::min<std::int64_t>(high, static_cast<std::int64_t>(pass.piece + m - 1)));
        const std::int64_t low = high - static_cast<std::int64_t>(size);
        std::size_t got = 0;
        if (const int error = read_piece(pass.reader, pass.line.start + low, pass.buffer, size, got);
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

// The second pass, from where it stands. `ahead`: the line is still being
// scanned, and pass.line.length is how much of it is known; only the windows
// the pass would take the same way once the length is known are taken (a
// window that reaches the known end waits), and a window the file no longer
// holds whole stops the pass (cut_short).
int rewrite_pieces(LongLinePass& pass, bool ahead = false) {
    Worker& worker = pass.worker;
    const Job& job = worker.job;
    Counters& counters = pass.counters;
    Sink& sink = pass.sink;
    const std::size_t search_length = job.search().size();
    // Ahead of the scan the line is longer than the known bytes.
    const bool searching =
        job.search_can_match() && (ahead || static_cast<std::int64_t>(search_length) <= pass.line.length);
    // Where one-byte `search` and `find` let whole stretches get `before` at once.
    const bool one_bytes = search_length == 1 && job.find().size() == 1 && job.search() != job.find() &&
                           !job.before_holds_find();
    FindState& state = pass.state;
    bool& settled = pass.settled;
    bool& replaced_any = pass.replaced_any;
    std::int64_t length = pass.line.length;
    std::int64_t& done = pass.done;
    const auto window_size = static_cast<std::int64_t>(pass.piece + pass.look);
    while (done < length && !(ahead && done + window_size >= length)) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length - done, window_size));
        const std::int64_t offset = pass.line.start + done;
        std::size_t got = 0;
        const char* bytes = pass.buffer;
        if (offset >= pass.held_at && offset + static_cast<std::int64_t>(wanted) <=
                                          pass.held_at + static_cast<std::int64_t>(pass.held.size())) {
            bytes = pass.held.data() + (offset - pass.held_at);
            got = wanted;
        } else if (const int error = read_piece(pass.reader, offset, pass.buffer, wanted, got); error != 0) {
            return error;
        }
        if (got < wanted && ahead) {
            pass.cut_short = true;
            return 0;
        }
        if (got < wanted) {
            // The file was cut under the run: the line ends with it.
            length = done + static_cast<std::int64_t>(got);
            if (got == 0) {
                break;
            }
        }
        const std::string_view window(bytes, got);
        // Occurrences that begin in [0, region) are taken from this window.
        const std::size_t region =
            done + static_cast<std::int64_t>(got) == length ? window.size() : pass.piece;
        std::size_t i = 0; // the window's bytes in front of this are written
        // A new window: no reversed automaton states known.
        worker.scratch.rest_state_from = 0;
        worker.scratch.rest_state_end = 0;
        while (searching) {
            std::size_t at = find_search(worker, window, i);
            if (at == npos || at >= region) {
                break;
            }
            if (!settled && (state.matched || done + static_cast<std::int64_t>(at) > pass.last_find)) {
                settled = true;
            }
            replaced_any = true;
            if (settled && search_length == 1) {
                const std::int64_t count =
                    replace_all(window.substr(i, region - i), at - i, worker, job.after(), sink);
                counters.found_count += count;
                counters.after_count += count;
                i = region;
                break;
            }
            if (!settled && one_bytes) {
                // No `find` in the written text: every occurrence up to the
                // next `find` byte gets `before` (that byte is at or before F,
                // the last one).
                const std::size_t next_find = window.find(job.find()[0], i);
                const std::size_t stop = std::min(next_find, region);
                if (at < stop) {
                    const std::int64_t count =
                        replace_all(window.substr(i, stop - i), at - i, worker, job.before(), sink);
                    counters.found_count += count;
                    counters.before_count += count;
                    i = stop;
                    continue;
                }
            }
            ++counters.found_count;
            const std::string_view gap = window.substr(i, at - i);
            bool before = false;
            if (!settled) {
                feed(job, state, gap);
                before = !state.matched && !find_reaches_into(worker, state.partial, window, at);
            }
            const std::string_view replacement = before ? job.before() : job.after();
            append(sink, gap);
            append(sink, replacement);
            if (!settled) {
                feed(job, state, replacement);
            }
            if (before) {
                ++counters.before_count;
            } else {
                ++counters.after_count;
            }
            i = at + search_length;
        }
        if (i < region) {
            const std::string_view gap = window.substr(i, region - i);
            if (!settled) {
                feed(job, state, gap);
            }
            append(sink, gap);
            i = region;
        }
        done += static_cast<std::int64_t>(i);
    }
    if (replaced_any && !ahead) {
        ++counters.lines_found;
    }
    return 0;
}

// The bytes held behind a piece: an occurrence that begins in it, and a
// `find` that reaches from the written text into the occurrence, lie wholly
// in the piece and these.
std::size_t look_ahead(const Job& job) {
    return std::max({job.search().size(), job.find().size(), std::size_t{1}}) - 1;
}

// The piece the long-line path takes at a time: small enough that it and
// what is made of it stay in the core's cache while the next is read, and
// large enough that the look-ahead read again with each is a small part.
std::size_t piece_for(std::size_t piece_size, std::size_t look) {
    constexpr std::size_t cached_piece = std::size_t{64} << 10;
    return std::max<std::size_t>(std::min(piece_size, std::max(cached_piece, 8 * look)), 1);
}

} // namespace

void prepare_for_long_lines(LineReader& reader, const Job& job) {
    if (!job.find().empty()) {
        watch_byte(reader, job.find().back());
    }
    step_long_lines(reader);
}

int rewrite_long_line(const LineReader& reader, LongLine line, Worker& worker, Counters& counters, Sink& sink,
                      std::size_t piece_size) {
    const Job& job = worker.job;
    ++counters.lines_total;
    const std::size_t look = look_ahead(job);
    const std::size_t piece = piece_for(piece_size, look);
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[piece + look]);
    if (!buffer) {
        return ENOMEM;
    }
    LongLinePass pass{reader, line, worker, counters, sink, piece, look, buffer.get()};
    if (const int error = find_last_find(pass); error != 0) {
        return error;
    }
    pass.settled = pass.last_find == no_find;
    if (const int error = rewrite_pieces(pass); error != 0) {
        return error;
    }
    append_line_end(sink);
    return 0;
}

int rewrite_stepped_long_line(LineReader& reader, LongLinePart part, Worker& worker, Counters& counters,
                              Sink& sink, std::size_t piece_size) {
    const Job& job = worker.job;
    // Ahead of the scan, on the guess that the line holds no `find`: then
    // every occurrence gets `after`, as the second pass gives it. The writing
    // waits once a byte of `find`'s last turns up, and the line's own
    // search for its last `find` settles the guess once the scan is done:
    // where there is one, what was written of the line is taken back.
    bool ahead = can_rewind(sink);
    bool writing = !part.watched_seen;
    const Counters counted = counters;
    const std::uint64_t line_output = sink_position(sink);
    const std::size_t look = look_ahead(job);
    const std::size_t piece = piece_for(piece_size, look);
    std::unique_ptr<char[]> buffer;
    if (ahead) {
        buffer.reset(new (std::nothrow) char[piece + look]);
        ahead = buffer != nullptr;
    }
    LongLinePass pass{reader,      LongLine{part.start, part.known, 0}, worker, counters, sink, piece, look,
                      buffer.get()};
    pass.settled = true;
    if (ahead) {
        ++counters.lines_total;
    }
    const auto take_back = [&] {
        counters = counted;
        rewind_to(sink, line_output); // a failure stays in the sink
    };
    for (;;) {
        if (ahead && writing) {
            pass.line.length = part.known;
            pass.held = part.block;
            pass.held_at = part.block_at;
            const int error = rewrite_pieces(pass, true);
            pass.held = {}; // the reader reads over it
            if (error != 0) {
                return error;
            }
            if (pass.cut_short) {
                take_back();
                ahead = false;
            }
        }
        const ReadResult got = next_lines(reader);
        if (got.status == ReadStatus::failed) {
            return got.error;
        }
        if (got.status == ReadStatus::long_line_part) {
            part = got.part;
            writing = writing && !part.watched_seen;
            continue;
        }
        // The line itself, scanned to its end.
        assert(got.status == ReadStatus::long_line);
        if (!ahead) {
            return rewrite_long_line(reader, got.long_line, worker, counters, sink, piece_size);
        }
        pass.line = got.long_line;
        if (const int error = find_last_find(pass); error != 0) {
            return error;
        }
        if (pass.last_find != no_find) {
            // A `find` after all: the line is written anew from its start.
            take_back();
            ++counters.lines_total;
            pass.done = 0;
            pass.state = FindState{0, false};
            pass.settled = false;
            pass.replaced_any = false;
        }
        if (const int error = rewrite_pieces(pass); error != 0) {
            return error;
        }
        append_line_end(sink);
        return 0;
    }
}

} // namespace run
