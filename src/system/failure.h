// A failure of the run room, as a value: the errno that the driver turns into
// its one line.
#pragma once

namespace run {

struct Failure {
    int error; // errno
};

} // namespace run
