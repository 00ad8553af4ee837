// The run's shape in the tests' build of the program: the machine's, under
// the user's cap, then set by the tests' own variables, which the program as
// it ships never reads: TIRVOKAL_TEST_WORKERS (0: the run without threads)
// and TIRVOKAL_TEST_BLOCK (bytes; no smaller than the reader's smallest).
#include "main/main.h"

#include <algorithm>

namespace tirvokal::driver {

tirvokal::run::PipelineShape shape_for_this_run() {
    tirvokal::run::PipelineShape shape = tirvokal::run::pipeline_shape(thread_setting());
    shape.workers = environment_number("TIRVOKAL_TEST_WORKERS", shape.workers, std::size_t{1} << 40);
    shape.block_size =
        std::max(tirvokal::input::smallest_block_size,
                 environment_number("TIRVOKAL_TEST_BLOCK", shape.block_size, std::size_t{1} << 40));
    return shape;
}

} // namespace tirvokal::driver
