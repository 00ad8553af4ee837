// The run's shape in the tests' build of the program: the machine's, under
// the user's cap, then set by the tests' own variables, which the program as
// it ships never reads: TIRVOKAL_TEST_WORKERS (0: the run without threads)
// and TIRVOKAL_TEST_BLOCK (bytes; no smaller than the reader's smallest).
#include "main/main.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A plain decimal number from the environment, or `otherwise`.
std::size_t environment_number(const char* name, std::size_t otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    std::size_t number = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > (std::size_t{1} << 40)) {
            return otherwise;
        }
        number = number * 10 + static_cast<std::size_t>(*c - '0');
    }
    return number;
}

} // namespace

namespace tirvokal::driver {

tirvokal::run::PipelineShape shape_for_this_run() {
    tirvokal::run::PipelineShape shape = tirvokal::run::pipeline_shape(thread_setting());
    shape.workers = environment_number("TIRVOKAL_TEST_WORKERS", shape.workers);
    shape.block_size = std::max(tirvokal::input::smallest_block_size,
                                environment_number("TIRVOKAL_TEST_BLOCK", shape.block_size));
    return shape;
}

} // namespace tirvokal::driver
