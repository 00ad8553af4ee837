// Small helpers shared by the tests of the input, rewrite, output and run modules: a fresh temporary
// directory per test, whole-file writes and reads, and counters and lists of lines shown in failure messages.
#pragma once

#include "files.h"
#include "models.h"
#include "run/run.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace run_test {

// The byte texts of failure messages, overloaded below for what the run module
// adds; a test's `using run_test::visible` takes them all.
using ::visible;

// The job and a worker for it, as the tests make them: a failure to make
// them (no memory) leaves the test as an exception.
inline std::unique_ptr<tirvokal::rewrite::Job> made_job(std::string_view search, std::string_view find,
                                                        std::string_view before, std::string_view after) {
    return std::get<std::unique_ptr<tirvokal::rewrite::Job>>(
        tirvokal::rewrite::Job::make(search, find, before, after));
}
inline tirvokal::rewrite::Worker made_worker(const tirvokal::rewrite::Job& job) {
    return std::get<tirvokal::rewrite::Worker>(tirvokal::rewrite::Worker::make(job));
}

// Texts longer than this are shown by their length and their ends only.
inline constexpr std::size_t shown_whole = 120;

inline std::string visible(const std::vector<std::string>& lines) {
    std::string shown = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        shown += (i == 0 ? "" : ", ") + described(lines[i], shown_whole);
    }
    return shown + "]";
}

inline std::string visible(const tirvokal::rewrite::Counters& counters) {
    return "{total " + std::to_string(counters.lines_total) + ", lines found " +
           std::to_string(counters.lines_found) + ", found " + std::to_string(counters.found_count) +
           ", after " + std::to_string(counters.after_count) + ", before " +
           std::to_string(counters.before_count) + "}";
}

inline std::string visible(const model::Counters& counters) {
    return "{total " + std::to_string(counters.lines_total) + ", lines found " +
           std::to_string(counters.lines_found) + ", found " + std::to_string(counters.found_count) +
           ", limit " + std::to_string(counters.lines_limit) + ", after " +
           std::to_string(counters.after_count) + ", before " + std::to_string(counters.before_count) + "}";
}

inline bool same_counters(const tirvokal::rewrite::Counters& got, const model::Counters& expected) {
    return model::same_counts(got, expected);
}

// The tests' one temporary directory and whole-file helpers (tests/support),
// as the run module's tests spell them: a file that is missing where a test
// reads it is a failure of that test.
using TempDir = support::TemporaryDirectory;

inline void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
    support::write_file(path, bytes, mode);
}

inline std::string read_file(const std::string& path) {
    std::optional<std::string> bytes = support::read_file(path);
    if (!bytes) {
        ADD_FAILURE() << path << ": no such regular file";
    }
    return bytes.value_or("");
}

inline void write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(written, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Adds bytes at the end of a file that may be open for reading.
inline void append_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    write_all_to(fd, bytes);
    ASSERT_EQ(::close(fd), 0);
}

inline struct stat lstat_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return info;
}

} // namespace run_test
