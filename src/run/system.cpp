// System call wrappers: EINTR retried, partial writes continued, results as
// errno values.
#include "run/system.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace run::sys {

int open_file(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        // The descriptor is closed across exec, and opening a terminal cannot make it the
        // process's controlling one.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EINTR) {
            // Descriptors are never negative, so one int carries both results: ENOENT, 2 on Linux,
            // comes back as -2.
            return -errno;
        }
    }
}

long long read_some(int fd, char* data, std::size_t size) {
    // Linux moves at most about 2 GiB per call; asking for less keeps the count exact.
    size = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
    for (;;) {
        // A short count is returned as it is, so a caller that needs more has to call again; only
        // 0 for a nonzero size means the end.
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

long long read_some_at(int fd, char* data, std::size_t size, std::int64_t offset) {
    size = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
    for (;;) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

// After a failure the chunks already written stay in the file, and the caller isn't told how many
// bytes that was.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
        const ssize_t written = ::write(fd, data, chunk);
        if (written < 0) {
            if (errno == EINTR) {
                // An interrupted write took no bytes, so data and size still describe what is
                // left.
                continue;
            }
            return errno;
        }
        if (written == 0) {
            // A count of 0 sets no errno and moves nothing forward; without this return the loop
            // would spin forever.
            return ENOSPC;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int close_file(int fd) {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

int stat_fd(int fd, struct stat& info) {
    return ::fstat(fd, &info) == 0 ? 0 : errno;
}

int stat_path(const std::string& path, struct stat& info, bool follow_links) {
    const int result = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return result == 0 ? 0 : errno;
}

int read_link(const std::string& path, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t got = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (got < 0) {
        return errno;
    }
    // readlink cuts a long target silently, so a full buffer may be a truncated one and counts as
    // too long; target is left untouched.
    if (static_cast<std::size_t>(got) == sizeof buffer) {
        return ENAMETOOLONG;
    }
    // readlink adds no terminating NUL, hence the explicit length.
    target.assign(buffer, static_cast<std::size_t>(got));
    return 0;
}

int rename_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int truncate_fd(int fd) {
    for (;;) {
        // The file position doesn't move: a descriptor at 100 would next write at 100, leaving
        // zeros in front, unless it is rewound or appends.
        if (::ftruncate(fd, 0) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

} // namespace run::sys
