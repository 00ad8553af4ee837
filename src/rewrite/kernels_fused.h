// The rewriting of whole lines in one pass when `search`, `find`, `before`
// and `after` are one byte each: the copy, the replacements, the line ends
// and the counters fused into one loop, for the dense lines (many short
// occurrences) where a call per line or per occurrence costs more than the
// bytes. Private to the rewrite module; like kernels.h it is compiled for
// several instruction sets and uses nothing but builtins, plain fields, the
// line-end rule and the decision rule.
//
// With one-byte texts the decision rule's two facts are facts of the original
// line: a `find` starts at or behind an occurrence in front of the line's
// first `find`, and one starts in front of it behind that `find`; a line
// without a `find` has neither. That holds only when `find` is neither `search` (each occurrence would be a
// `find` itself) nor `before` (the first `before` written would settle the
// line), and when neither is CR or LF (they belong to the line end); the
// caller checks this with fused_applies. The replacements keep the length, so
// within a line the output is the input shifted by a constant; only the line
// end moves it (a CR added, or one of two dropped).
#pragma once

#include "input/line_end.h"
#include "rewrite/decision_rule.h"

#include <cstddef>
#include <cstdint>

namespace tirvokal::rewrite::kernels {

struct FusedBytes {
    char search;
    char find;
    char before;
    char after;
};

struct FusedCounts {
    std::int64_t lines = 0;
    std::int64_t lines_found = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
};

struct FusedDone {
    std::size_t consumed; // input bytes done: whole lines
    std::size_t written;
};

// The functions have internal linkage, as the line-end rule has: a copy built
// for one instruction set must never be merged with the others.
namespace {

constexpr bool fused_applies(FusedBytes bytes) {
    const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
    return bytes.find != bytes.search && bytes.find != bytes.before && !line_end(bytes.search) &&
           !line_end(bytes.find) && bytes.search != '\x1a';
}

// Space `out` needs for n input bytes: each LF may gain a CR, and the vector
// stores reach a chunk past the last byte.
constexpr std::size_t fused_space(std::size_t n) {
    return 2 * n + 64;
}

// The portable loop, a line at a time, and the one that finishes what the
// vector loop leaves. in[0, n) is whole lines, the last one ending in LF.
inline FusedDone rewrite_fused_plain(const char* in, std::size_t n, FusedBytes bytes, char* out,
                                     FusedCounts& counts) {
    std::size_t o = 0;
    std::size_t start = 0;
    while (start < n) {
        const auto* lf = static_cast<const char*>(__builtin_memchr(in + start, '\n', n - start));
        if (lf == nullptr) {
            break; // not a whole line: the caller's
        }
        const auto end = static_cast<std::size_t>(lf - in);
        const std::size_t content_end = end - input::crs_going_with_lf(in, start, end);
        const auto* first_find =
            static_cast<const char*>(__builtin_memchr(in + start, bytes.find, content_end - start));
        // Without a `find`, none starts at or behind any occurrence.
        const std::size_t find_at = first_find == nullptr ? start : static_cast<std::size_t>(first_find - in);
        std::int64_t before = 0;
        std::int64_t after = 0;
        for (std::size_t i = start; i < content_end; ++i) {
            const char c = in[i];
            if (c != bytes.search) {
                out[o++] = c;
            } else if (gets_before(i < find_at, find_at < i)) {
                out[o++] = bytes.before;
                ++before;
            } else {
                out[o++] = bytes.after;
                ++after;
            }
        }
        out[o++] = '\r';
        out[o++] = '\n';
        ++counts.lines;
        counts.lines_found += before + after != 0 ? 1 : 0;
        counts.before += before;
        counts.after += after;
        start = end + 1;
    }
    return FusedDone{start, o};
}

// The bits of a chunk's mask in front of bit k (k <= 32).
constexpr std::uint32_t below(std::size_t k) {
    return k >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << k) - 1U;
}

// Where the vector loop stands: the chunk at in[pos] goes to out[o]; the
// current line began at in[line_start], its output at out[out_line_start].
// Its steps below are always inlined into it, so that this stays in
// registers, as it would in one function.
struct FusedState {
    FusedCounts done; // lines completed
    std::size_t line_start = 0;
    std::size_t out_line_start = 0;
    // The current line, up to the scan.
    bool found = false;          // its first find is behind
    std::int64_t undecided = 0;  // occurrences in front of its first find (or of its end)
    std::int64_t line_after = 0; // occurrences behind its first find
    std::size_t pos = 0;
    std::size_t o = 0;
};

// Counts the occurrences of the chunk in [from, to) for the current line;
// those behind its first find get `after` stored over them. The others
// have no `find` in front: what they get waits on whether one comes behind.
[[gnu::always_inline]] inline void count_part(FusedState& state, char* out, std::uint32_t occurrence_mask,
                                              std::size_t from, std::size_t to, FusedBytes bytes) {
    std::uint32_t hits = occurrence_mask & below(to) & ~below(from);
    if (hits == 0) {
        return;
    }
    const auto count = static_cast<std::int64_t>(__builtin_popcount(hits));
    if (gets_before(true, state.found)) {
        state.undecided += count;
        return;
    }
    state.line_after += count;
    if (bytes.before != bytes.after) {
        while (hits != 0) {
            out[state.o + static_cast<std::size_t>(__builtin_ctz(hits))] = bytes.after;
            hits &= hits - 1;
        }
    }
}

// The current line ends at the LF that is byte `bit` of the chunk: it is
// counted, its occurrences get `after` when it held no find, and its line
// end is written, the rest of the chunk (as `loaded` gives it) stored again
// one byte further or nearer where the line end changes its length.
template <class Lanes, class Loaded>
[[gnu::always_inline]] inline void end_line(const char* in, char* out, FusedState& state, std::size_t bit,
                                            FusedBytes bytes, Loaded loaded) {
    const std::size_t at = state.pos + bit;
    if (gets_before(state.found, false)) {
        state.done.before += state.undecided;
    } else if (state.undecided != 0) {
        // No find behind them: they get `after`.
        state.line_after += state.undecided;
        if (bytes.before != bytes.after) {
            const std::size_t shift = state.o - state.pos; // modulo arithmetic: the output may lag
            for (std::size_t i = state.line_start; i < at; ++i) {
                if (in[i] == bytes.search) {
                    out[i + shift] = bytes.after;
                }
            }
        }
    }
    state.done.after += state.line_after;
    state.done.lines_found += state.undecided + state.line_after != 0 ? 1 : 0;
    ++state.done.lines;
    state.found = false;
    state.undecided = 0;
    state.line_after = 0;
    // The line end: CR LF as it stands stays; a bare LF gains a CR; of two
    // CRs one goes.
    if (input::no_cr_goes_with_lf(in, state.line_start, at)) {
        out[state.o + bit] = '\r';
        ++state.o;
        Lanes::store(out + (state.o + bit), loaded(in + at));
    } else if (input::second_cr_goes_with_lf(in, state.line_start, at)) {
        --state.o;
        Lanes::store(out + (state.o + bit), loaded(in + at));
    }
    state.line_start = at + 1;
    state.out_line_start = state.o + bit + 1;
    // The stores again from the LF covered the chunk's parts behind it with
    // `before`; the after-writes above were in front.
}

// A chunk with something to decide: its LFs and finds (`events`) in order
// split it into parts of one line each, which are counted, and each LF ends
// its line.
template <class Lanes, class Loaded>
[[gnu::always_inline]] inline void take_events(const char* in, char* out, FusedState& state,
                                               std::uint32_t occurrence_mask, std::uint32_t lf_mask,
                                               std::uint32_t events, FusedBytes bytes, Loaded loaded) {
    std::size_t from = 0; // the part of the chunk still to count
    while (events != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(events));
        events &= events - 1;
        if (((lf_mask >> bit) & 1U) == 0) {
            if (!state.found) { // the line's first find
                count_part(state, out, occurrence_mask, from, bit, bytes);
                from = bit + 1;
                state.found = true;
            }
            continue;
        }
        count_part(state, out, occurrence_mask, from, bit, bytes);
        from = bit + 1;
        end_line<Lanes>(in, out, state, bit, bytes, loaded);
    }
    count_part(state, out, occurrence_mask, from, Lanes::width, bytes);
}

// The vector loop. Each chunk is stored with every occurrence already turned
// into `before`; the chunk's LFs and finds, in order, split it into parts of
// one line each. A part behind the line's first find gets `after` stored over
// its occurrences; the occurrences of a line that ends without a find are
// turned into `after` when its LF is reached. At an LF the rest of the chunk
// is stored again one byte further or nearer when the line end changes.
// Stops at the start of a line, where the plain loop goes on.
template <class Lanes>
FusedDone rewrite_fused(const char* in, std::size_t n, FusedBytes bytes, char* out, FusedCounts& counts) {
    using Vector = typename Lanes::Vector;
    constexpr std::size_t width = Lanes::width;
    // A chunk at `pos` is stored again from an LF in it: reads reach pos + 2 * width - 1.
    constexpr std::size_t reach = 2 * width;
    if (n < reach) {
        return FusedDone{0, 0};
    }
    const std::size_t last_chunk = n - reach;
    const Vector search = Lanes::splat(bytes.search);
    const Vector before_byte = Lanes::splat(bytes.before);
    const Vector find = Lanes::splat(bytes.find);
    const Vector lf = Lanes::splat('\n');
    // The input at `at` with its occurrences turned into `before`.
    const auto loaded = [&](const char* at) {
        const Vector chunk = Lanes::load(at);
        return Lanes::blend(chunk, before_byte, Lanes::equal_bytes(chunk, search));
    };
    FusedState state;
    for (; state.pos <= last_chunk; state.pos += width, state.o += width) {
        const Vector chunk = Lanes::load(in + state.pos);
        const Vector occurrences = Lanes::equal_bytes(chunk, search);
        Lanes::store(out + state.o, Lanes::blend(chunk, before_byte, occurrences));
        const std::uint32_t occurrence_mask = Lanes::mask(occurrences);
        const std::uint32_t lf_mask = Lanes::equal(chunk, lf);
        const std::uint32_t events = lf_mask | Lanes::equal(chunk, find);
        if (occurrence_mask == 0 && lf_mask == 0 && (state.found || events == 0)) {
            continue; // the same line goes on, with nothing to decide
        }
        take_events<Lanes>(in, out, state, occurrence_mask, lf_mask, events, bytes, loaded);
    }
    counts.lines += state.done.lines;
    counts.lines_found += state.done.lines_found;
    counts.before += state.done.before;
    counts.after += state.done.after;
    return FusedDone{state.line_start, state.out_line_start};
}

} // namespace

#if defined(TIRVOKAL_HAVE_AVX2)
// The AVX2 build (kernels_avx2.cpp); call only where the processor has AVX2.
FusedDone rewrite_fused_avx2(const char* in, std::size_t n, FusedBytes bytes, char* out, FusedCounts& counts);
#endif

} // namespace tirvokal::rewrite::kernels
