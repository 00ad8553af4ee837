// The 32-byte builds of the vector kernels, for processors with AVX2; the caller
// picks it at run time. Only this file is compiled with -mavx2.
#include "rewrite/kernels.h"
#include "rewrite/kernels_fused.h"

#include <immintrin.h>

namespace run::kernels {
namespace {

struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t width = 32;
    static constexpr bool expands_line_ends = false;
    static Vector splat(char byte) { return _mm256_set1_epi8(byte); }
    static Vector load(const char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static void store(char* at, Vector bytes) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes); }
    static Vector equal_bytes(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static std::uint32_t mask(Vector bytes) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    }
    static std::uint32_t equal(Vector a, Vector b) { return mask(equal_bytes(a, b)); }
    static Vector blend(Vector a, Vector b, Vector take_b) { return _mm256_blendv_epi8(a, b, take_b); }
};

} // namespace

Stopped copy_lines_avx2(const Scan& scan, Sink& sink) {
    return copy_lines<Avx2>(scan, sink);
}

Replaced replace_bytes_avx2(const char* in, std::size_t n, char wanted, const char* replacement,
                            std::size_t replacement_length, char* out) {
    return replace_bytes<Avx2>(in, n, wanted, replacement, replacement_length, out);
}

FusedDone rewrite_fused_avx2(const char* in, std::size_t n, FusedBytes bytes, char* out,
                             FusedCounts& counts) {
    return rewrite_fused<Avx2>(in, n, bytes, out, counts);
}

} // namespace run::kernels
