// The output file. The result is written to a temporary file beside the target
// and renamed over it only once every byte is out and the file is closed, so a
// failed or interrupted run leaves the old output as it was. A device or FIFO
// is written as it is; a target whose directory refuses new files is written
// in place.
#include "run/run.h"
#include "run/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace run {
namespace {

// Process-wide signal state: the temporary file that an interrupt removes
// before the process ends by that signal.
char cleanup_path[PATH_MAX + 1];
volatile std::sig_atomic_t cleanup_armed = 0;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_die(int signal_number) {
    if (cleanup_armed != 0) {
        ::unlink(cleanup_path);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void arm_cleanup(const std::string& path) {
    if (path.size() >= sizeof cleanup_path) {
        return; // cannot happen: open would have refused such a name
    }
    path.copy(cleanup_path, path.size());
    cleanup_path[path.size()] = '\0';
    cleanup_armed = 1;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : cleanup_signals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
}

sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : cleanup_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

// Follows symbolic links the way an open would, so the link stays and its
// target is what gets replaced; a dangling link names the file to create.
std::variant<Target, Failure> resolve_target(const std::string& name) {
    Target target{name};
    for (int hops = 0;; ++hops) {
        const int error = sys::stat_path(target.path, target.info, false);
        if (error == ENOENT) {
            return target;
        }
        if (error != 0) {
            return Failure{error};
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return target;
        }
        if (hops == 40) {
            return Failure{ELOOP};
        }
        std::string link;
        if (const int link_error = sys::read_link(target.path, link); link_error != 0) {
            return Failure{link_error};
        }
        target.path = link.starts_with('/') ? link : directory_of(target.path) + link;
    }
}

// A new file beside `path`, created exclusively. Returns the descriptor or -errno.
int create_temporary(const std::string& path, std::string& temp_path) {
    const std::string stem = directory_of(path) + ".tirvokal." + std::to_string(::getpid()) + ".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_path = stem + std::to_string(attempt);
        const int fd = sys::open_file(temp_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd != -EEXIST) {
            if (fd < 0) {
                temp_path.clear();
            }
            return fd;
        }
    }
    temp_path.clear();
    return -EEXIST;
}

bool refused_by_directory(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

void flush(Output& output) {
    if (output.error == 0 && output.used > 0) {
        output.error = sys::write_all(output.fd, output.buffer.get(), output.used);
    }
    output.used = 0;
}

// Memory mode: at least `room` free bytes behind the buffered ones.
void grow(Output& output, std::size_t room) {
    if (output.capacity - output.used >= room) {
        return;
    }
    const std::size_t grown = std::max(output.capacity * 2, output.used + room);
    auto larger = std::make_unique_for_overwrite<char[]>(grown);
    std::memcpy(larger.get(), output.buffer.get(), output.used);
    output.buffer = std::move(larger);
    output.capacity = grown;
}

} // namespace

Output::Output(Output&& other) noexcept {
    *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        mode = other.mode;
        fd = std::exchange(other.fd, -1);
        buffer = std::move(other.buffer);
        used = std::exchange(other.used, 0);
        capacity = std::exchange(other.capacity, 0);
        error = other.error;
        target_path = std::move(other.target_path);
        temp_path = std::move(other.temp_path);
        committed = other.committed;
        other.temp_path.clear();
        other.mode = OutputMode::memory;
    }
    return *this;
}

Output::~Output() {
    if (fd >= 0) {
        sys::close_file(fd);
    }
    if (mode == OutputMode::replace && !committed && !temp_path.empty()) {
        cleanup_armed = 0;
        sys::remove_file(temp_path);
    }
}

Output memory_output() {
    Output output;
    output.capacity = 4096;
    output.buffer = std::make_unique_for_overwrite<char[]>(output.capacity);
    return output;
}

std::variant<Output, Failure> create_output(const std::string& name, LineReader& input,
                                            std::size_t buffer_size) {
    auto resolved = resolve_target(name);
    if (auto* failure = std::get_if<Failure>(&resolved)) {
        return *failure;
    }
    Target& target = std::get<Target>(resolved);
    Output output;
    output.target_path = target.path;
    output.capacity = buffer_size < 16 ? 16 : buffer_size;
    output.buffer = std::make_unique_for_overwrite<char[]>(output.capacity);

    if (target.exists && S_ISDIR(target.info.st_mode)) {
        return Failure{EISDIR};
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        const int fd = sys::open_file(target.path, O_WRONLY);
        if (fd < 0) {
            return Failure{-fd};
        }
        output.mode = OutputMode::direct;
        output.fd = fd;
        return output;
    }
    // An existing file this user may not write is not replaced behind its back.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failure{errno};
    }

    // No interrupt between creating the temporary file and arming its cleanup.
    const sigset_t blocked = cleanup_signal_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    const int temp_fd = create_temporary(target.path, output.temp_path);
    if (temp_fd >= 0) {
        arm_cleanup(output.temp_path);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (temp_fd >= 0) {
        output.mode = OutputMode::replace;
        output.fd = temp_fd;
        if (target.exists) {
            // Owner and group where allowed (only root may give a file away),
            // then the permission bits, which a change of owner may clear.
            if (::fchown(temp_fd, target.info.st_uid, target.info.st_gid) != 0) {
                // Keeping the creator's ownership is the best an ordinary user can do.
            }
            if (::fchmod(temp_fd, target.info.st_mode & 07777) != 0) {
                return Failure{errno};
            }
        }
        return output;
    }
    if (!(target.exists && refused_by_directory(-temp_fd))) {
        return Failure{-temp_fd};
    }

    // The directory takes no new file, but the target itself may be written.
    const int fd = sys::open_file(target.path, O_WRONLY);
    if (fd < 0) {
        return Failure{-fd};
    }
    output.mode = OutputMode::in_place;
    output.fd = fd;
    if (input.fd >= 0 && input.device == target.info.st_dev && input.inode == target.info.st_ino) {
        if (const int error = read_whole(input); error != 0) {
            return Failure{error, true};
        }
    }
    if (const int error = sys::truncate_fd(fd); error != 0) {
        return Failure{error};
    }
    return output;
}

void spill(Output& output, std::string_view bytes) {
    if (output.mode == OutputMode::memory) {
        grow(output, bytes.size());
    } else {
        flush(output);
        if (bytes.size() > output.capacity) {
            if (output.error == 0) {
                output.error = sys::write_all(output.fd, bytes.data(), bytes.size());
            }
            return;
        }
    }
    std::memcpy(output.buffer.get() + output.used, bytes.data(), bytes.size());
    output.used += bytes.size();
}

char* reserve(Output& output, std::size_t room) {
    if (output.capacity - output.used < room) {
        if (output.mode == OutputMode::memory) {
            grow(output, room);
        } else {
            flush(output);
            if (output.capacity < room) {
                return nullptr;
            }
        }
    }
    return output.buffer.get() + output.used;
}

bool make_room(Output& output, std::size_t& kept_at, std::size_t room) {
    if (output.mode == OutputMode::memory) {
        grow(output, room);
        return true;
    }
    if (output.error == 0 && kept_at > 0) {
        output.error = sys::write_all(output.fd, output.buffer.get(), kept_at);
    }
    const std::size_t kept = output.used - kept_at;
    std::memmove(output.buffer.get(), output.buffer.get() + kept_at, kept);
    output.used = kept;
    kept_at = 0;
    return output.capacity - output.used >= room;
}

int commit(Output& output) {
    if (output.mode == OutputMode::memory) {
        output.committed = true;
        return 0;
    }
    flush(output);
    const int close_error = sys::close_file(output.fd);
    output.fd = -1;
    if (output.error != 0) {
        return output.error;
    }
    if (close_error != 0) {
        output.error = close_error;
        return close_error;
    }
    if (output.mode == OutputMode::replace) {
        // No interrupt between the rename and disarming the cleanup: the
        // handler must never remove a name that is already the output.
        const sigset_t blocked = cleanup_signal_set();
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &blocked, &previous);
        const int error = sys::rename_file(output.temp_path, output.target_path);
        if (error == 0) {
            output.committed = true;
            cleanup_armed = 0;
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (error != 0) {
            output.error = error;
            return error;
        }
    }
    output.committed = true;
    return 0;
}

} // namespace run
