// An open descriptor that closes itself: the one owner of a descriptor, so
// that the types holding files move and end by their members alone. A
// close whose failure matters (a written file's) is asked for with close().
#pragma once

#include "system/system.h"

#include <utility>

namespace tirvokal::system {

class File {
public:
    File() = default;
    explicit File(int fd) noexcept : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // A close that fails here has nothing to tell: the file was only read,
    // or its bytes were already reported as lost.
    ~File() { close(); }

    int fd() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Closes the file: 0 or the close's errno; 0 for no file.
    int close() noexcept { return fd_ >= 0 ? close_file(std::exchange(fd_, -1)) : 0; }

private:
    int fd_ = -1;
};

} // namespace tirvokal::system
