// The 16-byte lanes of the vector kernels (SSE2, which every x86-64 has),
// and whether the processor has AVX2 for the 32-byte ones and AVX-512 for
// the expanding copy loop. Private to the rewrite module. Everything here has
// internal linkage: these functions must never be merged with copies built
// for another instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tirvokal::rewrite {
namespace {

#if defined(__SSE2__)
struct Sse2 {
    using Vector = __m128i;
    static constexpr std::size_t width = 16;
    static constexpr bool expands_line_ends = false;
    static Vector splat(char byte) { return _mm_set1_epi8(byte); }
    static Vector load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static void store(char* at, Vector bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }
    static Vector equal_bytes(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    static std::uint32_t mask(Vector bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); }
    static std::uint32_t equal(Vector a, Vector b) { return mask(equal_bytes(a, b)); }
    static Vector blend(Vector a, Vector b, Vector take_b) {
        return _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, a));
    }
};
#endif

#if defined(TIRVOKAL_HAVE_AVX2)
inline bool has_avx2() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}
#endif

#if defined(TIRVOKAL_HAVE_AVX512)
// AVX-512's byte masks and byte expansion, with BMI2's bit deposit and
// extract. The compiler's test for each AVX-512 set also asks whether the
// system saves the 64-byte registers.
inline bool has_avx512() {
    static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                                __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi2");
    return present;
}
#endif

} // namespace
} // namespace tirvokal::rewrite
