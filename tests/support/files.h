// Files for the tests: the one way a test reads or writes a whole file as
// bytes, and the one temporary directory a test works in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace support {

// Every byte of the regular file at `path`, symbolic links followed; nullopt
// when the name is missing or is no regular file (a device or FIFO is never
// opened). Any other failure throws std::system_error.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Makes the file at `path` hold exactly `bytes`, with exactly `mode` whatever
// the umask, creating it as needed. An existing file's old bytes are written
// over and the rest cut off behind them: a cut to length 0 first makes some
// file systems write the file out at close, which thousands of files pay for.
// Throws std::system_error.
void write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// A fresh directory, made under `base` (the system's temporary directory by
// default) with a name that starts with `prefix`. It goes with everything in
// it, also after a test took away its permissions or those of directories in it.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string_view prefix = "tirvokal-test",
                                const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

    // The names in the directory (or in a directory inside it), "." and ".."
    // left out, sorted; a directory without its execute permission is listed too.
    std::vector<std::string> names(std::string_view directory = {}) const;

private:
    std::filesystem::path path_;
};

} // namespace support
