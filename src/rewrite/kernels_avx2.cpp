// The 32-byte builds of the vector kernels, for processors with AVX2; the caller
// picks it at run time. Only this file and the AVX-512 copy loop are compiled
// with -mavx2.
#include "rewrite/kernels.h"
#include "rewrite/kernels_fused.h"
#include "rewrite/lanes_avx2.h"

namespace tirvokal::rewrite::kernels {

Stopped copy_lines_avx2(const Scan& scan, output::Sink& sink) {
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

} // namespace tirvokal::rewrite::kernels
