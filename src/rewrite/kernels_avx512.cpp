// The copy loop for processors with AVX-512 (byte masks and byte expansion)
// and BMI2: the chunks of the AVX2 build, each chunk's line ends fixed up in
// one expansion of its bytes around the CRs it gains, with no branch on how
// many LFs it holds. Only this file is compiled for those instruction sets;
// the caller picks it at run time.
#include "rewrite/kernels.h"
#include "rewrite/lanes_avx2.h"

#include <immintrin.h>

namespace tirvokal::rewrite::kernels {
namespace {

// The AVX2 lanes, with the expansion of a chunk's line ends.
struct Avx512 : Avx2 {
    static constexpr bool expands_line_ends = true;

    // Bit i of `bits` as bit 2i.
    static std::uint64_t even_bits(std::uint32_t bits) { return _pdep_u64(bits, 0x5555555555555555ULL); }

    // The chunk at in[pos], with LFs `lf_mask`, written at out[o] with a CR
    // in front of each LF that has none, whether it holds LFs or not: a
    // branch on that would go wrong about every other chunk of short lines.
    // False, with nothing written, where a line end loses a CR or the bytes
    // in front of the chunk are not the run's; the caller then takes the
    // LFs one by one.
    static bool expand_line_ends(const char* in, char* out, CopyState& state, Vector chunk,
                                 std::uint32_t lf_mask) {
        if (state.pos < 2) {
            return false;
        }
        const Vector cr = splat('\r');
        const std::uint32_t cr_one_in_front = equal(load(in + state.pos - 1), cr);
        // In a file of CR LF line ends this holds at every line end, in one
        // of LF line ends at none: either way the branch is foreseen.
        if ((lf_mask & cr_one_in_front) != 0 &&
            input::lfs_losing_a_cr(lf_mask, cr_one_in_front, equal(load(in + state.pos - 2), cr)) != 0) {
            return false;
        }
        const std::uint32_t gaining = input::lfs_gaining_a_cr(lf_mask, cr_one_in_front);
        // Two slots a byte: an LF that gains a CR fills both (the CR, 0, then
        // the LF, 1), every other byte the first (1). The slots in use, in
        // order, mark where the chunk's bytes go among the CRs.
        const std::uint64_t slots = even_bits(~0U) | even_bits(gaining) << 1;
        const std::uint64_t bytes = even_bits(~gaining) | even_bits(gaining) << 1;
        const __mmask64 from_chunk = _cvtu64_mask64(_pext_u64(bytes, slots));
        _mm512_storeu_si512(out + state.o, _mm512_mask_expand_epi8(_mm512_set1_epi8('\r'), from_chunk,
                                                                   _mm512_castsi256_si512(chunk)));
        state.o += static_cast<std::size_t>(__builtin_popcount(gaining));
        // The line behind the chunk's last LF, without a branch (the bit
        // or'ed in keeps the count defined where there is none).
        const std::size_t behind_last_lf =
            state.pos + 32 - static_cast<std::size_t>(__builtin_clz(lf_mask | 1U));
        state.line_start = lf_mask != 0 ? behind_last_lf : state.line_start;
        state.lines += __builtin_popcount(lf_mask);
        return true;
    }
};

} // namespace

Stopped copy_lines_avx512(const Scan& scan, output::Sink& sink) {
    return copy_lines<Avx512>(scan, sink);
}

} // namespace tirvokal::rewrite::kernels
