// Which vector kernels the rewriting takes: the widest the processor has, by
// default. Tests lower the level to run the narrower twins and the plain
// loops on the same machine; the program never changes it.
#pragma once

namespace tirvokal::rewrite {

// avx512: the AVX2 kernels, the copy loop's line ends fixed up with
// AVX-512's byte expansion.
enum class VectorLevel { plain, sse2, avx2, avx512 };

// The widest level this build and processor have.
VectorLevel best_vector_level();

// The level in effect: the best one, or lower where a test asked for it.
VectorLevel vector_level();

// For tests: from now on no wider kernels than `most` are taken.
void limit_vector_level(VectorLevel most);

} // namespace tirvokal::rewrite
