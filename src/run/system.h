// The room's only door to the operating system: thin wrappers around the
// system calls that can fail, each retrying EINTR and returning 0 or an errno
// (or a count). Tests make these calls fail by interposing the C library's
// symbols, so the program's own code paths stay those of a real run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace run::sys {

// Opens `path`; returns the descriptor or -errno.
int open_file(const std::string& path, int flags, mode_t mode = 0);
// Reads up to `size` bytes; returns the count (0 at the end) or -errno.
long long read_some(int fd, char* data, std::size_t size);
// Reads up to `size` bytes at file offset `offset` without moving the file's
// position; returns the count (0 at the end) or -errno.
long long read_some_at(int fd, char* data, std::size_t size, std::int64_t offset);
// Writes every byte; a write that takes none means the device is full.
int write_all(int fd, const char* data, std::size_t size);
int close_file(int fd);
int stat_fd(int fd, struct stat& info);
// lstat/stat of a path: 0 or errno.
int stat_path(const std::string& path, struct stat& info, bool follow_links);
int read_link(const std::string& path, std::string& target);
int rename_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);
int truncate_fd(int fd);

} // namespace run::sys
