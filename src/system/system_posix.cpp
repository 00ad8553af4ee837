// The system-call seam on POSIX systems (Linux for the unnamed files): EINTR
// retried, partial reads and writes continued, results as errno values.
#include "system/system.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tirvokal::system {
namespace {

// Process-wide signal state: the temporary file that an interrupt removes
// before the process ends by that signal, the width of the progress line it
// erases, and the mask in force before the cleanup was held. Holds do not nest (the inner one's release would
// keep the signals blocked), and arming happens only under one.
char cleanup_path[PATH_MAX + 1];
volatile std::sig_atomic_t armed = 0;
bool held = false;
sigset_t mask_before_hold;
sigset_t mask_before_thread;
// leave_signals_alone: the process is not the program.
std::atomic<bool> signals_left_alone{false};

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so lock-free; the line is never wider than this.
std::atomic<std::size_t> erase_width{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);
constexpr std::size_t widest_erase = 254;

// In the handler: CR, blanks over the line, CR, with write(2) alone.
void erase_progress_line() {
    const std::size_t width = std::min(erase_width.load(std::memory_order_acquire), widest_erase);
    if (width == 0) {
        return;
    }
    char line[widest_erase + 2];
    line[0] = '\r';
    for (std::size_t i = 1; i <= width; ++i) {
        line[i] = ' ';
    }
    line[width + 1] = '\r';
    const char* data = line;
    std::size_t left = width + 2;
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // a console write: nobody is left to tell
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

extern "C" void remove_temporary_and_die(int signal_number) {
    if (armed != 0) {
        ::unlink(cleanup_path);
    }
    erase_progress_line();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The handler for every interrupt signal; a signal the caller chose to
// ignore stays ignored.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : cleanup_signals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
}

// Linux moves at most about 2 GiB per call; asking for less keeps counts exact.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

int open_file(const std::string& path, int flags, mode_t mode, int& fd) {
    for (;;) {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

int open_unnamed(const std::string& directory, int& fd) {
#if defined(O_TMPFILE)
    if (const int error = open_file(directory, O_TMPFILE | O_WRONLY, 0600, fd); error != 0) {
        return error;
    }
    // The name is given through /proc: without it the file could never be
    // named, so it is not taken at all.
    struct stat info {};
    if (const int error = stat_path(descriptor_path(fd), info, true); error != 0) {
        close_file(fd);
        fd = -1;
        return error;
    }
    return 0;
#else
    (void)directory;
    fd = -1;
    return EOPNOTSUPP;
#endif
}

int name_unnamed(int fd, const std::string& path) {
    const std::string source = descriptor_path(fd);
    return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int open_scratch(const std::string& directory, int& fd) {
#if defined(O_TMPFILE)
    if (open_file(directory, O_TMPFILE | O_RDWR | O_EXCL, 0600, fd) == 0) {
        return 0;
    }
#endif
    // Where the file system has no unnamed files: a name of its own, taken
    // away at once.
    std::string name = directory + "/.tirvokal.scratch.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    if (::unlink(name.c_str()) != 0) {
        const int error = errno;
        close_file(fd);
        fd = -1;
        return error;
    }
    return 0;
}

void widen_pipe(int fd, std::size_t size) {
#if defined(F_SETPIPE_SZ)
    // Up to the limit the system sets for users (fs.pipe-max-size, 1 MiB by
    // default); a refusal leaves the pipe as it was.
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size < (std::size_t{1} << 20) ? size : std::size_t{1} << 20));
#else
    (void)fd;
    (void)size;
#endif
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

std::size_t terminal_width(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int wait_for_data(int fd) {
    pollfd watched{fd, POLLIN, 0};
    for (;;) {
        if (::poll(&watched, 1, -1) >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

namespace {

// One read call (`transfer` with the size it may ask for), retried while a
// signal interrupts it: 0 with the bytes read, or the errno.
template <class Transfer> int read_retried(Transfer transfer, std::size_t size, std::size_t& count) {
    size = size < largest_transfer ? size : largest_transfer;
    for (;;) {
        const ssize_t got = transfer(size);
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno != EINTR) {
            count = 0;
            return errno;
        }
    }
}

} // namespace

int read_some(int fd, char* data, std::size_t size, std::size_t& count) {
    return read_retried([&](std::size_t wanted) { return ::read(fd, data, wanted); }, size, count);
}

int read_at(int fd, char* data, std::size_t size, std::int64_t offset, std::size_t& count) {
    return read_retried(
        [&](std::size_t wanted) { return ::pread(fd, data, wanted, static_cast<off_t>(offset)); }, size,
        count);
}

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < largest_transfer ? size : largest_transfer;
        const ssize_t written = ::write(fd, data, chunk);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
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

int truncate_fd(int fd, std::int64_t length, std::int64_t offset) {
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) {
            break;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : errno;
}

int reserve_space(int fd, std::int64_t length) {
#if defined(__linux__)
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
#else
    // posix_fallocate is no substitute: where the file system cannot set
    // space aside, it writes the zeros itself.
    (void)fd, (void)length;
    return ENOTSUP;
#endif
}

namespace {

// The system's word for "this file or file system has no sync of that kind".
bool no_sync_here(int error) {
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

int sync_data(int fd) {
    for (;;) {
        if (::fdatasync(fd) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return no_sync_here(errno) ? 0 : errno;
        }
    }
}

int start_write_back(int fd, std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
    for (;;) {
        if (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return no_sync_here(errno) || errno == ESPIPE ? ENOTSUP : errno;
        }
    }
#else
    (void)fd, (void)offset, (void)length;
    return ENOTSUP;
#endif
}

int open_directory(const std::string& path, int& fd) {
    return open_file(path, O_RDONLY | O_DIRECTORY, 0, fd);
}

int sync_directory(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return no_sync_here(errno) ? 0 : errno;
        }
    }
}

namespace {

// One attribute call that fills `text` (`call` with a buffer and its size,
// giving the size or -1), asked first for the size and again while the
// attribute grows between the two.
template <class Call> int read_sized(Call call, std::string& text) {
    const auto refusal = [] { return errno == ENOTSUP || errno == ENOSYS ? ENOTSUP : errno; };
    for (;;) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            return refusal();
        }
        text.clear();
        if (size == 0) {
            return 0; // a second call with no space would ask for the size again
        }
        try {
            text.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        const ssize_t got = call(text.data(), text.size());
        if (got >= 0) {
            text.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) {
            return refusal();
        }
    }
}

} // namespace

int list_attributes(const std::string& path, std::string& names) {
    return read_sized([&](char* data, std::size_t size) { return ::listxattr(path.c_str(), data, size); },
                      names);
}

int read_attribute(const std::string& path, const std::string& name, std::string& value) {
    return read_sized(
        [&](char* data, std::size_t size) { return ::getxattr(path.c_str(), name.c_str(), data, size); },
        value);
}

int write_attribute(int fd, const std::string& name, const std::string& value) {
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int stat_fd(int fd, struct stat& info) {
    return ::fstat(fd, &info) == 0 ? 0 : errno;
}

int device_size(int fd, std::int64_t& size) {
    size = 0;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return errno;
    }
    size = end;
    return 0;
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
    if (static_cast<std::size_t>(got) == sizeof buffer) {
        return ENAMETOOLONG;
    }
    target.assign(buffer, static_cast<std::size_t>(got));
    if (!target.starts_with('/')) {
        const std::size_t slash = path.rfind('/');
        target.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    }
    return 0;
}

int own_descriptor(const std::string& path) {
    const std::string own_process = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view directory :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(own_process)}) {
        if (!path.starts_with(directory) || path.size() == directory.size()) {
            continue;
        }
        long number = 0;
        for (const char c : std::string_view(path).substr(directory.size())) {
            if (c < '0' || c > '9' || number > INT_MAX / 10) {
                return -1;
            }
            number = number * 10 + (c - '0');
        }
        return number <= INT_MAX ? static_cast<int>(number) : -1;
    }
    return -1;
}

int duplicate_descriptor(int fd, int& copy) {
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? 0 : errno;
}

int may_write(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int change_mode(int fd, mode_t mode) {
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int change_owner(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group) == 0 ? 0 : errno;
}

int rename_file(const std::string& from, const std::string& to, std::string& /*kept*/) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// In the C locale strerror hands out the system's own static text.
const char* error_text(int error) {
    return std::strerror(error);
}

// The arguments are bytes, and compared and shown as they are.
std::optional<std::string> byte_form(std::string_view text) {
    return std::string(text);
}

std::string console_form(std::string_view text) {
    return std::string(text);
}

mode_t creation_mask() {
    // Read by setting it: the program creates no file from another thread
    // while it is 0.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

uid_t effective_user() {
    return ::geteuid();
}

int process_id() {
    return static_cast<int>(::getpid());
}

int open_for_reading(const std::string& path, int& fd) {
    if (const int error = open_file(path, O_RDONLY | O_NONBLOCK, 0, fd); error != 0) {
        return error;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return 0;
}

void leave_signals_alone() {
    signals_left_alone.store(true, std::memory_order_relaxed);
}

void hold_cleanup() {
    if (signals_left_alone.load(std::memory_order_relaxed)) {
        return;
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : cleanup_signals) {
        sigaddset(&blocked, signal_number);
    }
    assert(!held);
    ::sigprocmask(SIG_BLOCK, &blocked, &mask_before_hold);
    held = true;
}

void release_cleanup() {
    if (signals_left_alone.load(std::memory_order_relaxed)) {
        return;
    }
    assert(held);
    held = false;
    ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool interrupt_pending() {
    if (signals_left_alone.load(std::memory_order_relaxed)) {
        return false;
    }
    assert(held);
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) {
        return false;
    }
    for (const int signal_number : cleanup_signals) {
        struct sigaction current {};
        if (sigismember(&pending, signal_number) == 1 && ::sigaction(signal_number, nullptr, &current) == 0 &&
            current.sa_handler != SIG_IGN) {
            return true;
        }
    }
    return false;
}

void arm_cleanup(const std::string& path) {
    if (signals_left_alone.load(std::memory_order_relaxed)) {
        return;
    }
    assert(held);
    if (path.size() >= sizeof cleanup_path) {
        return; // cannot happen: open would have refused such a name
    }
    path.copy(cleanup_path, path.size());
    cleanup_path[path.size()] = '\0';
    armed = 1;
    catch_interrupts();
}

void disarm_cleanup() {
    armed = 0;
}

bool cleanup_armed() {
    return armed != 0 || signals_left_alone.load(std::memory_order_relaxed);
}

void erase_on_interrupt(std::size_t width) {
    static std::atomic<bool> catching{false};
    erase_width.store(width, std::memory_order_release);
    if (width > 0 && !signals_left_alone.load(std::memory_order_relaxed) && !catching.exchange(true)) {
        catch_interrupts();
    }
}

void block_signals_for_new_thread() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &mask_before_thread);
}

std::size_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 1 ? static_cast<std::size_t>(count) : 1;
}

void restore_signals_after_new_thread() {
    ::pthread_sigmask(SIG_SETMASK, &mask_before_thread, nullptr);
}

} // namespace tirvokal::system
