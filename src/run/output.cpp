// The output file: where it is, how it is created, and its commit or removal.
#include "run/output.h"
#include "run/run.h"
#include "run/system.h"
#include "run/writer.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <new>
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

} // namespace

void check([[maybe_unused]] const Output& output) {
    assert(output.temp_path_.empty() || output.mode_ == OutputMode::replace);
    assert(output.temp_path_.empty() || cleanup_armed != 0);
    assert(!output.committed_ || output.fd_ < 0);
}

// What an output holds goes: the writer stops, the file is closed, and a
// temporary file that was not committed is removed, its cleanup disarmed only
// once the name is gone.
void release(Output& output) {
    if (output.writer_) {
        stop(*output.writer_);
    }
    if (output.fd_ >= 0) {
        sys::close_file(output.fd_);
        output.fd_ = -1;
    }
    if (!output.temp_path_.empty()) {
        sys::remove_file(output.temp_path_);
        cleanup_armed = 0;
        output.temp_path_.clear();
    }
}

Output::Output() = default;

Output::Output(Output&& other) noexcept {
    *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        release(*this);
        sink_ = std::move(other.sink_);
        writer_ = std::move(other.writer_);
        mode_ = other.mode_;
        fd_ = std::exchange(other.fd_, -1);
        target_path_ = std::move(other.target_path_);
        temp_path_ = std::exchange(other.temp_path_, std::string());
        device_ = other.device_;
        inode_ = other.inode_;
        committed_ = other.committed_;
    }
    return *this;
}

Output::~Output() {
    release(*this);
}

// The file of the output, opened; its sink and writer come after.
std::variant<Output, Failure> open_output(const std::string& name) {
    auto resolved = resolve_target(name);
    if (auto* failure = std::get_if<Failure>(&resolved)) {
        return *failure;
    }
    Target& target = std::get<Target>(resolved);
    Output output;
    output.target_path_ = target.path;
    output.device_ = target.info.st_dev;
    output.inode_ = target.info.st_ino;

    if (target.exists && S_ISDIR(target.info.st_mode)) {
        return Failure{EISDIR};
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        const int fd = sys::open_file(target.path, O_WRONLY);
        if (fd < 0) {
            return Failure{-fd};
        }
        output.mode_ = OutputMode::direct;
        output.fd_ = fd;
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
    const int temp_fd = create_temporary(target.path, output.temp_path_);
    if (temp_fd >= 0) {
        arm_cleanup(output.temp_path_);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (temp_fd >= 0) {
        output.mode_ = OutputMode::replace;
        output.fd_ = temp_fd;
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
    output.mode_ = OutputMode::in_place;
    output.fd_ = fd;
    return output;
}

std::variant<Output, Failure> create_output(const std::string& name, std::size_t buffer_size) {
    auto opened = open_output(name);
    auto* output = std::get_if<Output>(&opened);
    if (output == nullptr) {
        return opened;
    }
    output->writer_.reset(new (std::nothrow) Writer);
    if (!output->writer_) {
        return Failure{ENOMEM};
    }
    if (const int error = open_file_sink(output->sink_, *output->writer_, buffer_size); error != 0) {
        return Failure{error};
    }
    if (const int error = start(*output->writer_, output->fd_); error != 0) {
        return Failure{error};
    }
    check(*output);
    return opened;
}

bool overwrites(const Output& output, const LineReader& input) {
    return output.mode_ == OutputMode::in_place && reads_file(input, output.device_, output.inode_);
}

int begin_output(Output& output) {
    check(output);
    return output.mode_ == OutputMode::in_place ? sys::truncate_fd(output.fd_) : 0;
}

Sink& output_sink(Output& output) {
    return output.sink_;
}

OutputMode output_mode(const Output& output) {
    return output.mode_;
}

int commit(Output& output) {
    check(output);
    assert(!output.committed_);
    int error = flush(output.sink_);
    if (const int stopped = stop(*output.writer_); error == 0) {
        error = stopped;
    }
    const int close_error = sys::close_file(output.fd_);
    output.fd_ = -1;
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        return error;
    }
    if (output.mode_ == OutputMode::replace) {
        // No interrupt between the rename and disarming the cleanup: the
        // handler must never remove a name that is already the output.
        const sigset_t blocked = cleanup_signal_set();
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &blocked, &previous);
        error = sys::rename_file(output.temp_path_, output.target_path_);
        if (error == 0) {
            output.temp_path_.clear();
            cleanup_armed = 0;
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (error != 0) {
            return error;
        }
    }
    output.committed_ = true;
    check(output);
    return 0;
}

} // namespace run
