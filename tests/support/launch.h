// How the tests start the built program as a child: behind the emulator of a
// cross build (nothing natively), and, for a child that gives up root's
// privileges, from a copy that such a user can reach wherever the build tree
// lies (a tree under a private home directory is closed to other users).
#pragma once

#include <string>
#include <vector>

namespace launch {

// The words put in front of the program's path to run it on this machine:
// the emulator and its options for a cross build, none for a native one.
std::vector<std::string> emulator();
bool emulated();

struct SharedCopy {
    std::string path;   // empty when there is none
    std::string reason; // why there is none
};

// A copy of the file, readable and executable by every user, in a directory
// of the system's temporary directory that this test process made and
// removes at its exit. The same file is copied once. No copy, and the reason,
// when a user other than the owner could not reach it there.
SharedCopy shared_copy(const std::string& file);

} // namespace launch
