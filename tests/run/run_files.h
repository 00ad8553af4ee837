// Small helpers shared by the run room's tests: a fresh temporary directory per
// test, whole-file writes and reads, and counters and lists of lines shown in
// failure messages.
#pragma once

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
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace run_test {

// The byte texts of failure messages, overloaded below for what the run room
// adds; a test's `using run_test::visible` takes them all.
using ::visible;

// Texts longer than this are shown by their length and their ends only.
inline constexpr std::size_t shown_whole = 120;

inline std::string visible(const std::vector<std::string>& lines) {
    std::string shown = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        shown += (i == 0 ? "" : ", ") + described(lines[i], shown_whole);
    }
    return shown + "]";
}

inline std::string visible(const run::Counters& counters) {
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

inline bool same_counters(const run::Counters& got, const model::Counters& expected) {
    return model::same_counts(got, expected);
}

// A directory of its own, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tirvokal-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

    // The names in the directory, "." and ".." left out, sorted.
    std::vector<std::string> names(std::string_view subdirectory = {}) const {
        std::vector<std::string> found;
        const std::string where = subdirectory.empty() ? path_ : *this / subdirectory;
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string path_;
};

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

// Replaces the file's content (or creates it) with `bytes`. The old content is
// overwritten and the rest cut off behind it: a cut to length 0 makes some
// file systems write the file out at close, which thousands of files pay for.
inline void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    write_all_to(fd, bytes);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0) << std::strerror(errno);
    ASSERT_EQ(::close(fd), 0);
}

inline void append_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    write_all_to(fd, bytes);
    ASSERT_EQ(::close(fd), 0);
}

inline std::string read_file(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return bytes;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

inline struct stat lstat_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return info;
}

} // namespace run_test
