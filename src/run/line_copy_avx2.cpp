// The 32-byte build of the line copy, for processors with AVX2; the caller
// picks it at run time. Only this file is compiled with -mavx2.
#include "run/line_copy.h"

#include <immintrin.h>

namespace run::line_copy {
namespace {

struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t width = 32;
    static Vector splat(char byte) { return _mm256_set1_epi8(byte); }
    static Vector load(const char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static void store(char* at, Vector bytes) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes); }
    static std::uint32_t equal(Vector a, Vector b) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    }
};

} // namespace

std::size_t copy_lines_avx2(Pass& pass) {
    return copy_lines<Avx2>(pass);
}

} // namespace run::line_copy
