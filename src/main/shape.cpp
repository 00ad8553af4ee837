// The run's shape in the program as it ships: the machine's, under the
// user's cap on threads.
#include "main/main.h"

namespace tirvokal::driver {

run::PipelineShape shape_for_this_run() {
    return run::pipeline_shape(thread_setting());
}

} // namespace tirvokal::driver
