// The 32-byte lanes of the vector kernels (AVX2), for the files compiled
// for AVX2 alone. Private to the rewrite module; internal linkage, like the
// 16-byte lanes, so no copy is merged with one built for another set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tirvokal::rewrite::kernels {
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
} // namespace tirvokal::rewrite::kernels
