// A failure as a value: the errno that the driver turns into
// its one line.
#pragma once

namespace tirvokal::system {

struct Failure {
    int error; // errno
};

} // namespace tirvokal::system
