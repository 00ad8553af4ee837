// What the fuzz targets share: a check that stops the fuzzer with a readable
// report, a private scratch directory, and whole-file reads and writes.
#pragma once

#include "visible.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Bytes as C escapes, for reports: the tests' own form.
using ::visible;

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

// A fresh directory under the system's temporary directory, made once per
// process; the fuzzer never removes it while it runs, so it is named after the
// target and left for the system's cleaning.
inline std::string scratch_directory(const char* target) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + target + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

inline void write_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    while (ok && !bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        ok = written > 0;
        bytes.remove_prefix(ok ? static_cast<std::size_t>(written) : 0);
    }
    if (fd < 0 || ::close(fd) != 0 || !ok) {
        std::perror(path.c_str());
        std::abort();
    }
}

// The bytes of a file, or false when it cannot be opened.
inline bool read_file(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bytes.clear();
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0) {
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                          \
        }                                                                                                    \
    } while (false)
