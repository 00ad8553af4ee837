// Whole files and temporary directories for the tests, through the system
// calls themselves, so that every byte value and every failure is seen.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace support {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail_system(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor at the end of a scope, however it is left.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Gives back the owner's rights on `directory` and every directory below it,
// so that all of it can be removed.
void open_up(const fs::path& directory) {
    ::chmod(directory.c_str(), 0700);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            open_up(entry.path());
        }
    }
}

} // namespace

std::optional<std::string> read_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        fail_system("open " + path.string());
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail_system("read " + path.string());
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    const Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        fail_system("create " + path.string());
    }
    const off_t size = static_cast<off_t>(bytes.size());
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail_system("write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::ftruncate(file.fd, size) != 0 || ::fchmod(file.fd, mode) != 0) {
        fail_system("finish " + path.string());
    }
}

TemporaryDirectory::TemporaryDirectory(std::string_view prefix, const fs::path& base) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail_system("make a directory in " + base.string());
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    open_up(path_);
    std::error_code error;
    fs::remove_all(path_, error);
}

std::vector<std::string> TemporaryDirectory::names(std::string_view directory) const {
    const fs::path where = directory.empty() ? path_ : *this / directory;
    std::vector<std::string> found;
    // readdir rather than directory_iterator: a listing needs no execute permission.
    DIR* stream = ::opendir(where.c_str());
    if (stream == nullptr) {
        fail_system("list " + where.string());
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            found.emplace_back(name);
        }
    }
    ::closedir(stream);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace support
