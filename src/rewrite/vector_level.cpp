// The vector level: found out once from the processor, capped by tests.
#include "rewrite/vector_level.h"

#include "rewrite/lanes_sse2.h"

#include <atomic>

namespace tirvokal::rewrite {
namespace {

// Process-wide, like the console: a test sets it before any rewriting, and
// every worker reads it.
std::atomic<VectorLevel> level_cap{VectorLevel::avx512};

} // namespace

VectorLevel best_vector_level() {
#if defined(TIRVOKAL_HAVE_AVX512)
    if (has_avx512()) {
        return VectorLevel::avx512;
    }
#endif
#if defined(TIRVOKAL_HAVE_AVX2)
    if (has_avx2()) {
        return VectorLevel::avx2;
    }
#endif
#if defined(__SSE2__)
    return VectorLevel::sse2;
#else
    return VectorLevel::plain;
#endif
}

VectorLevel vector_level() {
    static const VectorLevel best = best_vector_level();
    const VectorLevel cap = level_cap.load(std::memory_order_relaxed);
    return cap < best ? cap : best;
}

void limit_vector_level(VectorLevel most) {
    level_cap.store(most, std::memory_order_relaxed);
}

} // namespace tirvokal::rewrite
