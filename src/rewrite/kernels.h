// The vector kernels of the rewriting, shared by their 16-byte (SSE2) and
// 32-byte (AVX2) builds. Private to the rewrite module.
//
// copy_lines copies lines that hold no `search`. Each chunk is stored to the
// output as it is; every LF in it is then fixed up where its line end changes
// (a CR added in front, or one of two CRs dropped) by storing the rest of the
// chunk again one byte further or nearer. The same chunk is tested for
// `search` by its first and last byte; at a line with a true occurrence the
// loop returns to its caller, which rewrites that line. replace_bytes
// replaces every copy of one byte, as the rest of a line does once all its
// occurrences get `after`.
//
// This header is compiled into translation units with different instruction
// sets, so it uses nothing but builtins, plain fields, out-of-line calls (the
// sink's next, end and reserve_keeping) and the line-end rule, whose functions
// have internal linkage: no inline function of another header may end up
// compiled for AVX2 and shared.
#pragma once

#include "input/line_end.h"
#include "output/sink.h"

#include <cstddef>
#include <cstdint>

namespace tirvokal::rewrite::kernels {

// What copy_lines scans: a run of whole lines and the `search` it stops at.
struct Scan {
    const char* in;
    std::size_t n;
    bool searching;
    char first; // of `search`
    char last;
    const char* search_rest; // `search` from its second byte
    std::size_t middle;      // bytes between first and last
    std::size_t m;           // length of `search` (1 when not searching)
};

// Where copy_lines stopped: always at the start of a line, whose output is
// not written yet. Either it holds a raw occurrence of `search` (the caller
// rewrites that line and calls again behind it), or the plain loop goes on
// from there.
struct Stopped {
    std::size_t line_start;
    std::size_t occurrence; // the line's first raw occurrence, or npos
    std::size_t line_end;   // that line's LF when it was seen, or npos
    std::int64_t lines;     // lines copied in front of line_start
};

constexpr std::size_t no_offset = ~std::size_t{0};

// Input bytes handled between two checks for output space; the output of a
// stretch is at most twice as long (every byte an LF that gains a CR).
constexpr std::size_t stretch = std::size_t{64} << 10;
constexpr std::size_t stretch_space = 2 * stretch + 64;

struct Replaced {
    std::size_t consumed; // input bytes done (whole chunks; the caller does the rest)
    std::size_t written;  // output bytes
    std::int64_t count;   // replacements made
};

#if defined(TIRVOKAL_HAVE_AVX2)
// The AVX2 builds (in their own file); call only where the processor has AVX2.
Stopped copy_lines_avx2(const Scan& scan, output::Sink& sink);
Replaced replace_bytes_avx2(const char* in, std::size_t n, char wanted, const char* replacement,
                            std::size_t replacement_length, char* out);
#endif
#if defined(TIRVOKAL_HAVE_AVX512)
// The copy loop for processors with AVX-512 and BMI2 as well (in a file of its own).
Stopped copy_lines_avx512(const Scan& scan, output::Sink& sink);
#endif

// The steps of copy_lines_searching below are always inlined into it: the
// loop's state stays in registers, as it would in one function.

// Where the copy loop stands: the chunk at in[pos] goes to out[o] of the
// stretch's output; the current line began at in[line_start]; `lines` were
// copied; `verified` bytes of candidates were compared with `search`.
struct CopyState {
    std::size_t pos = 0;
    std::size_t o = 0;
    std::size_t line_start = 0;
    std::size_t verified = 0;
    std::int64_t lines = 0;
};

// Where the output of the current line begins, from where in[pos] goes:
// `offset` bytes from `base` (an offset that may have wrapped below zero, as
// o does when a CR at a chunk's start goes). No LF stands between the two, so
// the line's bytes in front of pos were copied one for one and lie right in
// front of it (and a line that begins in the chunk at pos begins as far
// behind it). One signed step, as the line may begin in front of `base`.
[[gnu::always_inline]] inline char* line_output(const CopyState& state, char* base, std::size_t offset) {
    return base + (static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(state.line_start) -
                   static_cast<std::ptrdiff_t>(state.pos));
}

// The line end of the LF at in[at], byte `bit` of the chunk stored at out + o:
// a lone LF gains a CR, CR LF is written as it stands, and of CR CR LF one CR
// goes; the rest of the chunk is stored again one byte further or nearer, and
// o moves with it. Every line of the run but the first begins behind an LF,
// which is no CR: the rule gives the same answer with the run's start for the
// line's, and needs no line start.
template <class Lanes>
[[gnu::always_inline]] inline void fix_line_end(const char* in, char* out, std::size_t& o, std::size_t bit,
                                                std::size_t at) {
    if (input::no_cr_goes_with_lf(in, 0, at)) {
        out[o + bit] = '\r';
        ++o;
        Lanes::store(out + (o + bit), Lanes::load(in + at));
    } else if (input::second_cr_goes_with_lf(in, 0, at)) {
        --o;
        Lanes::store(out + (o + bit), Lanes::load(in + at));
    }
}

// The common chunk, with no candidate: only its LFs need their line ends
// fixed up; the bytes in front of an LF are looked at only there.
template <class Lanes>
[[gnu::always_inline]] inline void fix_line_ends(const char* in, char* out, CopyState& state,
                                                 std::uint32_t lf_mask) {
    std::uint32_t lfs = lf_mask;
    do {
        const std::size_t bit = static_cast<unsigned>(__builtin_ctz(lfs));
        lfs &= lfs - 1;
        const std::size_t at = state.pos + bit;
        fix_line_end<Lanes>(in, out, state.o, bit, at);
        state.line_start = at + 1;
    } while (lfs != 0);
    state.lines += __builtin_popcount(lf_mask);
}

// A chunk with candidates: its LFs and candidates in order, each LF's line
// end fixed up and each candidate compared with `search`. True, with
// `stopped` set and the sink's next at the line's output, where the copy
// stops: at the line of a true occurrence, or where the candidates have
// cost too much.
template <class Lanes>
[[gnu::always_inline]] inline bool take_candidates(const Scan& scan, output::Sink& sink, char* out,
                                                   CopyState& state, std::uint32_t lf_mask,
                                                   std::uint32_t candidates, Stopped& stopped) {
    const char* const in = scan.in;
    std::uint32_t events = lf_mask | candidates;
    while (events != 0) {
        const std::size_t bit = static_cast<unsigned>(__builtin_ctz(events));
        events &= events - 1;
        const std::size_t at = state.pos + bit;
        if ((lf_mask >> bit) & 1U) {
            fix_line_end<Lanes>(in, out, state.o, bit, at);
            ++state.lines;
            state.line_start = at + 1;
            continue;
        }
        // The second byte first: most candidates end there, without a call.
        if (scan.middle != 0 && (in[at + 1] != scan.search_rest[0] ||
                                 __builtin_memcmp(in + at + 1, scan.search_rest, scan.middle) != 0)) {
            state.verified += scan.m;
            if (state.verified > 4 * state.pos + 4096) {
                // A text made to look like `search` everywhere: the plain
                // loop's search has a guaranteed bound.
                sink.next = line_output(state, out, state.o);
                stopped = Stopped{state.line_start, no_offset, no_offset, state.lines};
                return true;
            }
            continue;
        }
        sink.next = line_output(state, out, state.o);
        // The line's LF, when it is in this chunk too.
        const std::uint32_t ends_behind = lf_mask & ~((2U << bit) - 1U);
        const std::size_t line_end =
            ends_behind != 0 ? state.pos + static_cast<std::size_t>(__builtin_ctz(ends_behind)) : no_offset;
        stopped = Stopped{state.line_start, at, line_end, state.lines};
        return true;
    }
    return false;
}

// Copies the lines of scan.in to the sink, their line ends rewritten, up to
// the first line with a raw occurrence of `search` or the last stretch where
// vector loads stay inside the run. Touches the sink only through next, end
// and reserve_keeping. Built apart for a run that is searched and one that is
// not (scan.searching), so that the loop tests neither the flag nor
// candidates that cannot be.
template <class Lanes, bool searching> Stopped copy_lines_searching(const Scan& scan, output::Sink& sink) {
    using Vector = typename Lanes::Vector;
    constexpr std::size_t width = Lanes::width;
    const char* const in = scan.in;
    // A chunk at `pos` reads up to pos + 2 * width - 2 (the rest of the chunk
    // behind an LF) and pos + m + width - 2 (the last-byte test).
    const std::size_t reach = 2 * width + scan.m;
    if (scan.n < reach) {
        return Stopped{0, no_offset, no_offset, 0};
    }
    const std::size_t last_chunk = scan.n - reach;
    const char* const in_last = in + (scan.m - 1); // where the last-byte test loads
    const Vector lf_byte = Lanes::splat('\n');
    const Vector first_byte = Lanes::splat(scan.first);
    const Vector last_byte = Lanes::splat(scan.last);
    CopyState state;
    while (state.pos <= last_chunk) {
        if (static_cast<std::size_t>(sink.end - sink.next) < stretch_space) {
            // The line's output moves with the buffer, still in front of next.
            char* line_out = line_output(state, sink.next, 0);
            if (sink.reserve_keeping(line_out, stretch_space) == nullptr) {
                break; // a line too long to keep: the plain loop takes it
            }
        }
        char* const out = sink.next; // in[pos] goes to out[o]
        state.o = 0;
        const std::size_t stop = last_chunk + 1 < state.pos + stretch ? last_chunk + 1 : state.pos + stretch;
        for (; state.pos < stop; state.pos += width, state.o += width) {
            const Vector chunk = Lanes::load(in + state.pos);
            // A loop that expands its chunks stores each once, as it is
            // only where it is not expanded.
            if constexpr (!Lanes::expands_line_ends) {
                Lanes::store(out + state.o, chunk);
            }
            const std::uint32_t lf_mask = Lanes::equal(chunk, lf_byte);
            const std::uint32_t candidates =
                searching ? Lanes::equal(chunk, first_byte) &
                                Lanes::equal(Lanes::load(in_last + state.pos), last_byte)
                          : 0;
            if (candidates == 0) {
                if constexpr (Lanes::expands_line_ends) {
                    if (Lanes::expand_line_ends(in, out, state, chunk, lf_mask)) {
                        continue;
                    }
                    Lanes::store(out + state.o, chunk);
                }
                if (lf_mask != 0) {
                    fix_line_ends<Lanes>(in, out, state, lf_mask);
                }
                continue;
            }
            if constexpr (Lanes::expands_line_ends) {
                Lanes::store(out + state.o, chunk);
            }
            if (Stopped stopped{};
                take_candidates<Lanes>(scan, sink, out, state, lf_mask, candidates, stopped)) {
                return stopped;
            }
        }
        sink.next = out + state.o;
    }
    sink.next = line_output(state, sink.next, 0);
    return Stopped{state.line_start, no_offset, no_offset, state.lines};
}

template <class Lanes> Stopped copy_lines(const Scan& scan, output::Sink& sink) {
    return scan.searching ? copy_lines_searching<Lanes, true>(scan, sink)
                          : copy_lines_searching<Lanes, false>(scan, sink);
}

// Space the output needs for replace_bytes on n input bytes.
constexpr std::size_t replace_space(std::size_t n, std::size_t replacement_length) {
    return n * (replacement_length > 1 ? replacement_length : 1) + replacement_length + 128;
}

// Copies `in` to `out` with every byte `wanted` replaced by `replacement`. Each
// chunk is stored as it is; at each hit the replacement is stored over it and
// the rest of the chunk stored again behind the replacement.
template <class Lanes>
Replaced replace_bytes(const char* in, std::size_t n, char wanted, const char* replacement,
                       std::size_t replacement_length, char* out) {
    using Vector = typename Lanes::Vector;
    constexpr std::size_t width = Lanes::width;
    const Vector wanted_byte = Lanes::splat(wanted);
    std::size_t pos = 0;
    std::int64_t count = 0;
    if (replacement_length == 1) {
        // A byte for a byte: the chunk's hits are swapped in one blend.
        const Vector replacement_byte = Lanes::splat(replacement[0]);
        for (; pos + width <= n; pos += width) {
            const Vector chunk = Lanes::load(in + pos);
            const Vector hits = Lanes::equal_bytes(chunk, wanted_byte);
            Lanes::store(out + pos, Lanes::blend(chunk, replacement_byte, hits));
            count += __builtin_popcount(Lanes::mask(hits));
        }
        return Replaced{pos, pos, count};
    }
    // A replacement of up to `width` bytes is stored from one vector; the bytes
    // behind it are overwritten by the rest of the chunk.
    char padded[width] = {};
    const bool short_replacement = replacement_length <= width;
    if (short_replacement) {
        __builtin_memcpy(padded, replacement, replacement_length);
    }
    const Vector replacement_bytes = Lanes::load(padded);
    std::size_t o = 0; // where in[pos] goes
    for (; pos + 2 * width <= n; pos += width, o += width) {
        const Vector chunk = Lanes::load(in + pos);
        Lanes::store(out + o, chunk);
        std::uint32_t hits = Lanes::mask(Lanes::equal_bytes(chunk, wanted_byte));
        while (hits != 0) {
            const auto bit = static_cast<std::size_t>(__builtin_ctz(hits));
            hits &= hits - 1;
            ++count;
            if (short_replacement) {
                Lanes::store(out + (o + bit), replacement_bytes);
            } else {
                __builtin_memcpy(out + (o + bit), replacement, replacement_length);
            }
            o += replacement_length - 1; // modulo arithmetic: an empty replacement moves back
            Lanes::store(out + (o + bit + 1), Lanes::load(in + pos + bit + 1));
        }
    }
    return Replaced{pos, o, count};
}

} // namespace tirvokal::rewrite::kernels
