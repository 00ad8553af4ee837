// The vector kernels of the rewriting, shared by their 16-byte (SSE2) and
// 32-byte (AVX2) builds. Private to the run room.
//
// copy_lines copies lines that hold no `search`. Each chunk is stored to the
// output as it is; every LF in it is then fixed up where its line end changes
// (a CR added in front, or one of two CRs dropped) by storing the rest of the
// chunk again one byte further or nearer. The same chunk is tested for
// `search` by its first and last byte; a line with a true occurrence goes
// through rewrite_line. replace_bytes replaces every copy of one byte, as the
// rest of a line does once all its occurrences get `after`.
//
// This header is compiled into translation units with different instruction
// sets, so it uses nothing but builtins, the plain fields below and the
// line-end rule, whose functions have internal linkage: no inline function of
// another header may end up compiled for AVX2 and shared.
#pragma once

#include "run/line_end.h"

#include <cstddef>
#include <cstdint>

namespace run::kernels {

struct Pass {
    const char* in; // the run of whole lines
    std::size_t n;
    bool searching;
    char first; // of `search`
    char last;
    const char* search_rest; // `search` from its second byte
    std::size_t middle;      // bytes between first and last
    std::size_t m;           // length of `search` (1 when not searching)
    // The output buffer, handed over by the caller and kept in step by the
    // two calls below.
    char* out;
    std::size_t used;
    std::size_t capacity;
    std::int64_t lines; // lines copied and not yet counted
    void* caller;
};

// Input bytes handled between two checks for output room; the output of a
// stretch is at most twice as long (every byte an LF that gains a CR).
constexpr std::size_t stretch = std::size_t{64} << 10;
constexpr std::size_t stretch_room = 2 * stretch + 64;

// Both are defined beside the caller. make_room writes out the bytes in front
// of out_line_start and moves it; false when no stretch fits.
bool make_room(Pass& pass, std::size_t& out_line_start);
// Rewrites the line at line_start, whose first raw occurrence of `search` is
// at `occurrence` and whose LF is at `line_end` (npos: not known yet), through
// rewrite_line; returns the offset behind its LF.
std::size_t rewrite_line_at(Pass& pass, std::size_t line_start, std::size_t occurrence, std::size_t line_end);

struct Replaced {
    std::size_t consumed; // input bytes done (whole chunks; the caller does the rest)
    std::size_t written;  // output bytes
    std::int64_t count;   // replacements made
};

#if defined(TIRVOKAL_HAVE_AVX2)
// The AVX2 builds (in their own file); call only where the processor has AVX2.
std::size_t copy_lines_avx2(Pass& pass);
Replaced replace_bytes_avx2(const char* in, std::size_t n, char wanted, const char* replacement,
                            std::size_t replacement_length, char* out);
#endif

// Returns where the plain loop must go on: the start of the line at which the
// vector loop stopped, with pass.used back at that line's output.
template <class Lanes> std::size_t copy_lines(Pass& pass) {
    using Vector = typename Lanes::Vector;
    constexpr std::size_t width = Lanes::width;
    const char* const in = pass.in;
    // A chunk at `pos` reads up to pos + 2 * width - 2 (the rest of the chunk
    // behind an LF) and pos + m + width - 2 (the last-byte test).
    const std::size_t reach = 2 * width + pass.m;
    if (pass.n < reach) {
        return 0;
    }
    const std::size_t last_chunk = pass.n - reach;
    // Locals, not fields: stores through `out` may alias any field.
    const bool searching = pass.searching;
    const std::size_t m = pass.m;
    const std::size_t middle = pass.middle;
    const char* const search_rest = pass.search_rest;
    std::int64_t lines = 0;
    const Vector lf_byte = Lanes::splat('\n');
    const Vector first_byte = Lanes::splat(pass.first);
    const Vector last_byte = Lanes::splat(pass.last);

    std::size_t pos = 0;
    std::size_t line_start = 0;
    std::size_t out_line_start = pass.used; // where the output of the current line begins
    std::size_t verified = 0;
    while (pos <= last_chunk) {
        if (pass.capacity - pass.used < stretch_room && !make_room(pass, out_line_start)) {
            break; // a line too long to keep: the plain loop takes it
        }
        char* const out = pass.out;
        std::size_t o = pass.used; // where in[pos] goes
        const std::size_t stop = last_chunk + 1 < pos + stretch ? last_chunk + 1 : pos + stretch;
        bool restart = false;
        while (pos < stop) {
            const Vector chunk = Lanes::load(in + pos);
            Lanes::store(out + o, chunk);
            const std::uint32_t lf_mask = Lanes::equal(chunk, lf_byte);
            std::uint32_t events = lf_mask;
            if (searching) {
                events |=
                    Lanes::equal(chunk, first_byte) & Lanes::equal(Lanes::load(in + pos + m - 1), last_byte);
            }
            while (events != 0) {
                const auto bit = static_cast<std::size_t>(__builtin_ctz(events));
                events &= events - 1;
                const std::size_t at = pos + bit;
                if ((lf_mask >> bit) & 1U) {
                    const std::size_t crs = crs_going_with_lf(in, line_start, at);
                    if (crs == 0) {
                        out[o + bit] = '\r';
                        ++o;
                        Lanes::store(out + (o + bit), Lanes::load(in + at));
                    } else if (crs == 2) {
                        --o;
                        Lanes::store(out + (o + bit), Lanes::load(in + at));
                    }
                    ++lines;
                    line_start = at + 1;
                    out_line_start = o + bit + 1;
                    continue;
                }
                if (middle != 0 && __builtin_memcmp(in + at + 1, search_rest, middle) != 0) {
                    verified += m;
                    if (verified > 4 * pos + 4096) {
                        // A text made to look like `search` everywhere: the
                        // plain loop's search has a guaranteed bound.
                        pass.lines += lines;
                        pass.used = out_line_start;
                        return line_start;
                    }
                    continue;
                }
                pass.lines += lines;
                lines = 0;
                pass.used = out_line_start;
                // The line's LF, when it is in this chunk too.
                const std::uint32_t ends_behind = lf_mask & ~((2U << bit) - 1U);
                const std::size_t line_end = ends_behind != 0
                                                 ? pos + static_cast<std::size_t>(__builtin_ctz(ends_behind))
                                                 : ~std::size_t{0};
                pos = line_start = rewrite_line_at(pass, line_start, at, line_end);
                out_line_start = pass.used;
                restart = true;
                break;
            }
            if (restart) {
                break;
            }
            pos += width;
            o += width;
        }
        if (!restart) {
            pass.used = o;
        }
    }
    pass.lines += lines;
    pass.used = out_line_start;
    return line_start;
}

// Room the output needs for replace_bytes on n input bytes.
constexpr std::size_t replace_room(std::size_t n, std::size_t replacement_length) {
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

} // namespace run::kernels
