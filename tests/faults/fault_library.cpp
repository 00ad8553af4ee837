// A fault library for the tests, loaded into the program with LD_PRELOAD. It
// stands in front of the C library's file calls, counts the calls of each kind
// that concern the program's own files, and makes chosen ones fail, so the
// program's real code paths meet the errors a disk, a network file system or a
// signal can give.
//
// Configured by the environment, read once at load:
//   TIRVOKAL_FAULT_CALL    the kind to fault: open read pread write close
//                          fstat ftruncate rename lstat stat faccessat fchmod
//                          fchown readlink unlink linkat fallocate, opendir
//                          (an open of a directory, other than for an
//                          unnamed file; its later calls are reported on its
//                          name with a slash), fsync fdatasync sync_file_range
//                          listxattr getxattr fsetxattr, console
//                          (writes to fd 1 and 2), thread (pthread_create),
//                          or hold (a sigprocmask that blocks SIGTERM: the
//                          program holding its cleanup off)
//   TIRVOKAL_FAULT_NTH     the first call of that kind to fault, counted from 1
//   TIRVOKAL_FAULT_TIMES   how many calls in a row are faulted (default 1; 0:
//                          every call from the N-th on)
//   TIRVOKAL_FAULT_MODE    error (default): fail with TIRVOKAL_FAULT_ERRNO;
//                          short: a read or write moves only half its bytes;
//                          partial: a fallocate sets half the space aside,
//                          then fails with TIRVOKAL_FAULT_ERRNO; signal: the
//                          call is made, then SIGTERM is sent to the process
//                          (for hold: raised in the thread that holds, an
//                          interrupt that comes while the cleanup is held)
//   TIRVOKAL_FAULT_ERRNO   EIO ENOSPC EDQUOT EACCES EINTR EPERM EROFS EFBIG
//                          ENOENT EBADF, or a number (default EIO)
//   TIRVOKAL_FAULT_CALL2, TIRVOKAL_FAULT_NTH2, TIRVOKAL_FAULT_ERRNO2
//                          a second call to fail in the same run (once, in
//                          error mode). It waits until the first fault has
//                          struck (5 s at most) and a tenth of a second more,
//                          so the program has taken in the first failure
//                          before it meets the second, whichever comes first
//                          in the file
//   TIRVOKAL_FAULT_NO_TMPFILE  when set, every open of an unnamed file
//                          (O_TMPFILE) is refused with EOPNOTSUPP, as on a
//                          file system without them
//   TIRVOKAL_FAULT_REPORT  a file that receives at exit one line
//                          "calls KIND COUNT" per kind that was called, one
//                          line "fault KIND PATH" for the first faulted call,
//                          one line "second KIND PATH" for the second fault,
//                          and one line "create MODE unnamed|named PATH" (the
//                          mode in octal) for each file the program created
//
// The program's own files are those it opened through open/openat; calls on
// any other descriptor pass through uncounted, except console writes, which are
// their own kind. A faulted close still closes the descriptor, as Linux does.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

enum Kind : int {
    k_open,
    k_read,
    k_write,
    k_close,
    k_fstat,
    k_ftruncate,
    k_rename,
    k_lstat,
    k_stat,
    k_faccessat,
    k_fchmod,
    k_fchown,
    k_readlink,
    k_unlink,
    k_linkat,
    k_pread,
    k_fallocate,
    k_opendir,
    k_fsync,
    k_fdatasync,
    k_sync_file_range,
    k_listxattr,
    k_getxattr,
    k_fsetxattr,
    k_console,
    k_thread,
    k_hold,
    kind_count,
    k_none = -1,
};

constexpr std::array<const char*, kind_count> kind_names = {
    "open",      "read",     "write",     "close",   "fstat",  "ftruncate", "rename",
    "lstat",     "stat",     "faccessat", "fchmod",  "fchown", "readlink",  "unlink",
    "linkat",    "pread",    "fallocate", "opendir", "fsync",  "fdatasync", "sync_file_range",
    "listxattr", "getxattr", "fsetxattr", "console", "thread", "hold",
};

struct Errno {
    const char* name;
    int value;
};
constexpr Errno errno_names[] = {
    {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}, {"EINTR", EINTR},
    {"EPERM", EPERM}, {"EROFS", EROFS},   {"EFBIG", EFBIG},   {"ENOENT", ENOENT}, {"EBADF", EBADF}};

constexpr int tracked_fds = 1024;
constexpr std::size_t path_space = 512;
constexpr std::size_t created_space = 16;

// The library's whole state, guarded by one lock (the program may write from
// a thread of its own); the real calls run outside it.
pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;

struct Locked {
    Locked() { pthread_mutex_lock(&state_lock); }
    ~Locked() { pthread_mutex_unlock(&state_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

struct State {
    bool configured = false;
    Kind fault_kind = k_none;
    unsigned long long nth = 0;
    unsigned long long times = 1;
    bool short_mode = false;
    bool partial_mode = false;
    bool signal_mode = false;
    int error = EIO;
    Kind second_kind = k_none;
    unsigned long long second_nth = 0;
    int second_error = EIO;
    bool second_struck = false;
    char second_path[path_space] = {};
    char report[path_space] = {};
    std::array<unsigned long long, kind_count> counts = {};
    bool own[tracked_fds] = {};
    char paths[tracked_fds][path_space] = {};
    Kind faulted_kind = k_none;
    char faulted_path[path_space] = {};
    bool no_tmpfile = false;
    struct Created {
        mode_t mode;
        bool unnamed;
        char path[path_space];
    };
    Created created[created_space] = {};
    std::size_t created_count = 0;
};
State state;

void copy_path(char (&to)[path_space], const char* from) {
    std::size_t length = from == nullptr ? 0 : std::strlen(from);
    length = length < path_space - 1 ? length : path_space - 1;
    if (length > 0) {
        std::memcpy(to, from, length);
    }
    to[length] = '\0';
}

unsigned long long number_from(const char* text, unsigned long long fallback) {
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoull(text, nullptr, 10);
}

Kind kind_from(const char* name) {
    for (int kind = 0; name != nullptr && kind < kind_count; ++kind) {
        if (std::string_view(name) == kind_names[static_cast<std::size_t>(kind)]) {
            return static_cast<Kind>(kind);
        }
    }
    return k_none;
}

int errno_from(const char* name) {
    if (name == nullptr) {
        return EIO;
    }
    int value = static_cast<int>(number_from(name, EIO));
    for (const Errno& known : errno_names) {
        if (std::string_view(name) == known.name) {
            value = known.value;
        }
    }
    return value;
}

void configure() {
    if (state.configured) {
        return;
    }
    state.configured = true;
    state.fault_kind = kind_from(std::getenv("TIRVOKAL_FAULT_CALL"));
    state.nth = number_from(std::getenv("TIRVOKAL_FAULT_NTH"), 1);
    state.times = number_from(std::getenv("TIRVOKAL_FAULT_TIMES"), 1);
    if (const char* mode = std::getenv("TIRVOKAL_FAULT_MODE")) {
        state.short_mode = std::string_view(mode) == "short";
        state.partial_mode = std::string_view(mode) == "partial";
        state.signal_mode = std::string_view(mode) == "signal";
    }
    state.error = errno_from(std::getenv("TIRVOKAL_FAULT_ERRNO"));
    state.second_kind = kind_from(std::getenv("TIRVOKAL_FAULT_CALL2"));
    state.second_nth = number_from(std::getenv("TIRVOKAL_FAULT_NTH2"), 1);
    state.second_error = errno_from(std::getenv("TIRVOKAL_FAULT_ERRNO2"));
    copy_path(state.report, std::getenv("TIRVOKAL_FAULT_REPORT"));
    state.no_tmpfile = std::getenv("TIRVOKAL_FAULT_NO_TMPFILE") != nullptr;
}

template <class Function> Function real(Function& slot, const char* name) {
    if (slot == nullptr) {
        slot = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
    return slot;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);
using FstatFunction = int (*)(int, struct stat*);
using Fstat64Function = int (*)(int, struct stat64*);
using StatFunction = int (*)(const char*, struct stat*);
using Stat64Function = int (*)(const char*, struct stat64*);
using FtruncateFunction = int (*)(int, off_t);
using Ftruncate64Function = int (*)(int, off64_t);
using FallocateFunction = int (*)(int, int, off_t, off_t);
using Fallocate64Function = int (*)(int, int, off64_t, off64_t);
using RenameFunction = int (*)(const char*, const char*);
using FaccessatFunction = int (*)(int, const char*, int, int);
using FchmodFunction = int (*)(int, mode_t);
using FchownFunction = int (*)(int, uid_t, gid_t);
using ReadlinkFunction = ssize_t (*)(const char*, char*, size_t);
using UnlinkFunction = int (*)(const char*);
using LinkatFunction = int (*)(int, const char*, int, const char*, int);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using PthreadCreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using SigprocmaskFunction = int (*)(int, const sigset_t*, sigset_t*);
using Pread64Function = ssize_t (*)(int, void*, size_t, off64_t);
using FsyncFunction = int (*)(int);
using SyncFileRangeFunction = int (*)(int, off64_t, off64_t, unsigned int);
using ListxattrFunction = ssize_t (*)(const char*, char*, size_t);
using GetxattrFunction = ssize_t (*)(const char*, const char*, void*, size_t);
using FsetxattrFunction = int (*)(int, const char*, const void*, size_t, int);

OpenFunction real_open_slot, real_open64_slot;
OpenatFunction real_openat_slot, real_openat64_slot;
ReadFunction real_read_slot;
WriteFunction real_write_slot;
CloseFunction real_close_slot;
FstatFunction real_fstat_slot;
Fstat64Function real_fstat64_slot;
StatFunction real_lstat_slot, real_stat_slot;
Stat64Function real_lstat64_slot, real_stat64_slot;
FtruncateFunction real_ftruncate_slot;
Ftruncate64Function real_ftruncate64_slot;
FallocateFunction real_fallocate_slot;
Fallocate64Function real_fallocate64_slot;
RenameFunction real_rename_slot;
FaccessatFunction real_faccessat_slot;
FchmodFunction real_fchmod_slot;
FchownFunction real_fchown_slot;
ReadlinkFunction real_readlink_slot;
UnlinkFunction real_unlink_slot;
LinkatFunction real_linkat_slot;
PreadFunction real_pread_slot;
Pread64Function real_pread64_slot;
PthreadCreateFunction real_pthread_create_slot;
SigprocmaskFunction real_sigprocmask_slot;
FsyncFunction real_fsync_slot, real_fdatasync_slot;
SyncFileRangeFunction real_sync_file_range_slot;
ListxattrFunction real_listxattr_slot;
GetxattrFunction real_getxattr_slot;
FsetxattrFunction real_fsetxattr_slot;

// Which fault, if any, a call is to meet.
enum class Hit { none, first, second };

// The errno of the fault the calling thread is meeting.
thread_local int fault_errno = EIO;
// In signal mode: the call the calling thread is making is the faulted one.
thread_local bool signal_due = false;

// Counts one call of `kind` on `path` and tells which fault it meets. The
// lock is held.
Hit hit_locked(Kind kind, const char* path) {
    configure();
    const unsigned long long n = ++state.counts[static_cast<std::size_t>(kind)];
    if (kind == state.second_kind && n == state.second_nth && !state.second_struck) {
        state.second_struck = true;
        copy_path(state.second_path, path);
        return Hit::second;
    }
    if (kind != state.fault_kind || n < state.nth || (state.times != 0 && n >= state.nth + state.times)) {
        return Hit::none;
    }
    if (state.faulted_kind == k_none) {
        state.faulted_kind = kind;
        copy_path(state.faulted_path, path);
    }
    return Hit::first;
}

bool is_own_locked(int fd) {
    return fd >= 0 && fd < tracked_fds && state.own[fd];
}

Hit hit(Kind kind, const char* path) {
    const Locked locked;
    return hit_locked(kind, path);
}

// A call on a descriptor: only the program's own files count; console writes
// are a kind of their own.
Hit hit_fd(Kind kind, int fd) {
    const Locked locked;
    if (is_own_locked(fd)) {
        return hit_locked(kind, state.paths[fd]);
    }
    return kind == k_write && (fd == 1 || fd == 2) ? hit_locked(k_console, "") : Hit::none;
}

// The second fault waits for the first, outside the lock.
void wait_for_first_fault() {
    for (int waited = 0; waited < 5000; ++waited) {
        {
            const Locked locked;
            if (state.faulted_kind != k_none) {
                break;
            }
        }
        ::usleep(1000);
    }
    ::usleep(100000);
}

// Whether the call fails outright, its errno then in fault_errno: the second
// fault always, the first in error mode. The other modes touch only the
// calls they name, which go through otherwise.
bool strikes(Hit hit) {
    if (hit == Hit::second) {
        wait_for_first_fault();
        fault_errno = state.second_error;
        return true;
    }
    fault_errno = state.error;
    signal_due = hit == Hit::first && state.signal_mode;
    return hit == Hit::first && !state.short_mode && !state.partial_mode && !state.signal_mode;
}

// The result of a call that went through, SIGTERM sent behind it in signal
// mode: to the process, which takes it on a thread that does not block it.
template <class Result> Result made(Result result) {
    if (signal_due) {
        signal_due = false;
        const int saved = errno;
        ::kill(::getpid(), SIGTERM);
        errno = saved;
    }
    return result;
}

bool fails(Kind kind, const char* path) {
    return strikes(hit(kind, path));
}

bool fails_fd(Kind kind, int fd) {
    return strikes(hit_fd(kind, fd));
}

int failure() {
    errno = fault_errno;
    return -1;
}

size_t shortened(size_t size) {
    return size > 1 ? size / 2 : size;
}

void remember(int fd, const char* path) {
    const Locked locked;
    if (fd >= 0 && fd < tracked_fds) {
        state.own[fd] = true;
        copy_path(state.paths[fd], path);
    }
}

mode_t mode_argument(int flags, va_list& arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, int))
               : 0;
}

bool unnamed_flags(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

// A directory opened for itself is a kind of its own; the open of an
// unnamed file names its directory too, and stays an open.
Kind open_kind(int flags) {
    return (flags & O_DIRECTORY) != 0 && !unnamed_flags(flags) ? k_opendir : k_open;
}

// An unnamed file refused as the configuration asks.
bool refused_unnamed(int flags) {
    const Locked locked;
    configure();
    return state.no_tmpfile && unnamed_flags(flags);
}

int opened(int fd, const char* path, int flags, mode_t mode) {
    if (fd >= 0 && open_kind(flags) == k_opendir) {
        // Its calls are told from those on an unnamed file made in it,
        // which is known by the directory's name too.
        char directory[path_space];
        copy_path(directory, path);
        const std::size_t length = std::strlen(directory);
        if (length + 1 < path_space && (length == 0 || directory[length - 1] != '/')) {
            directory[length] = '/';
            directory[length + 1] = '\0';
        }
        remember(fd, directory);
        return fd;
    }
    if (fd >= 0) {
        remember(fd, path);
        if ((flags & O_CREAT) != 0 || unnamed_flags(flags)) {
            const Locked locked;
            if (state.created_count < created_space) {
                auto& created = state.created[state.created_count++];
                created.mode = mode;
                created.unnamed = unnamed_flags(flags);
                copy_path(created.path, path);
            }
        }
    }
    return fd;
}

void append_text(char* buffer, std::size_t& used, std::size_t space, const char* text) {
    while (*text != '\0' && used + 1 < space) {
        buffer[used++] = *text++;
    }
}

// Configured and bound to the real calls at load, before the program can
// start a thread; the lazy lookups behind stay for calls made even earlier.
__attribute__((constructor)) void load() {
    const Locked locked;
    configure();
    real(real_open_slot, "open");
    real(real_open64_slot, "open64");
    real(real_openat_slot, "openat");
    real(real_openat64_slot, "openat64");
    real(real_read_slot, "read");
    real(real_write_slot, "write");
    real(real_close_slot, "close");
    real(real_fstat_slot, "fstat");
    real(real_fstat64_slot, "fstat64");
    real(real_lstat_slot, "lstat");
    real(real_lstat64_slot, "lstat64");
    real(real_stat_slot, "stat");
    real(real_stat64_slot, "stat64");
    real(real_ftruncate_slot, "ftruncate");
    real(real_ftruncate64_slot, "ftruncate64");
    real(real_fallocate_slot, "fallocate");
    real(real_fallocate64_slot, "fallocate64");
    real(real_rename_slot, "rename");
    real(real_faccessat_slot, "faccessat");
    real(real_fchmod_slot, "fchmod");
    real(real_fchown_slot, "fchown");
    real(real_readlink_slot, "readlink");
    real(real_unlink_slot, "unlink");
    real(real_linkat_slot, "linkat");
    real(real_pread_slot, "pread");
    real(real_pread64_slot, "pread64");
    real(real_pthread_create_slot, "pthread_create");
    real(real_sigprocmask_slot, "sigprocmask");
    real(real_fsync_slot, "fsync");
    real(real_fdatasync_slot, "fdatasync");
    real(real_sync_file_range_slot, "sync_file_range");
    real(real_listxattr_slot, "listxattr");
    real(real_getxattr_slot, "getxattr");
    real(real_fsetxattr_slot, "fsetxattr");
}

// Writes the report with the real calls, which are not counted.
__attribute__((destructor)) void write_report() {
    const Locked locked;
    configure();
    if (state.report[0] == '\0') {
        return;
    }
    char text[4096];
    std::size_t used = 0;
    for (int kind = 0; kind < kind_count; ++kind) {
        const unsigned long long count = state.counts[static_cast<std::size_t>(kind)];
        if (count > 0) {
            char number[32];
            std::snprintf(number, sizeof number, " %llu\n", count);
            append_text(text, used, sizeof text, "calls ");
            append_text(text, used, sizeof text, kind_names[static_cast<std::size_t>(kind)]);
            append_text(text, used, sizeof text, number);
        }
    }
    if (state.faulted_kind != k_none) {
        append_text(text, used, sizeof text, "fault ");
        append_text(text, used, sizeof text, kind_names[static_cast<std::size_t>(state.faulted_kind)]);
        append_text(text, used, sizeof text, " ");
        append_text(text, used, sizeof text, state.faulted_path);
        append_text(text, used, sizeof text, "\n");
    }
    if (state.second_struck) {
        append_text(text, used, sizeof text, "second ");
        append_text(text, used, sizeof text, kind_names[static_cast<std::size_t>(state.second_kind)]);
        append_text(text, used, sizeof text, " ");
        append_text(text, used, sizeof text, state.second_path);
        append_text(text, used, sizeof text, "\n");
    }
    for (std::size_t i = 0; i < state.created_count; ++i) {
        char mode[32];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(state.created[i].mode));
        append_text(text, used, sizeof text, "create ");
        append_text(text, used, sizeof text, mode);
        append_text(text, used, sizeof text, state.created[i].unnamed ? " unnamed " : " named ");
        append_text(text, used, sizeof text, state.created[i].path);
        append_text(text, used, sizeof text, "\n");
    }
    const int fd = real(real_open_slot, "open")(state.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const char* data = text;
    while (used > 0) {
        const ssize_t written = real(real_write_slot, "write")(fd, data, used);
        if (written <= 0) {
            break;
        }
        data += written;
        used -= static_cast<std::size_t>(written);
    }
    real(real_close_slot, "close")(fd);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    if (fails(open_kind(flags), path)) {
        return failure();
    }
    if (refused_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return made(-1);
    }
    return made(opened(real(real_open_slot, "open")(path, flags, mode), path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    if (fails(open_kind(flags), path)) {
        return failure();
    }
    if (refused_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return made(-1);
    }
    return made(opened(real(real_open64_slot, "open64")(path, flags, mode), path, flags, mode));
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    if (fails(open_kind(flags), path)) {
        return failure();
    }
    if (refused_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return made(-1);
    }
    return made(opened(real(real_openat_slot, "openat")(directory, path, flags, mode), path, flags, mode));
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    if (fails(open_kind(flags), path)) {
        return failure();
    }
    if (refused_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return made(-1);
    }
    return made(
        opened(real(real_openat64_slot, "openat64")(directory, path, flags, mode), path, flags, mode));
}

ssize_t read(int fd, void* data, size_t size) {
    const Hit got = hit_fd(k_read, fd);
    if (strikes(got)) {
        return failure();
    }
    if (got == Hit::first && state.short_mode) {
        size = shortened(size);
    }
    return made(real(real_read_slot, "read")(fd, data, size));
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    const Hit got = hit_fd(k_pread, fd);
    if (strikes(got)) {
        return failure();
    }
    if (got == Hit::first && state.short_mode) {
        size = shortened(size);
    }
    return made(real(real_pread_slot, "pread")(fd, data, size, offset));
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
    const Hit got = hit_fd(k_pread, fd);
    if (strikes(got)) {
        return failure();
    }
    if (got == Hit::first && state.short_mode) {
        size = shortened(size);
    }
    return made(real(real_pread64_slot, "pread64")(fd, data, size, offset));
}

ssize_t write(int fd, const void* data, size_t size) {
    const Hit got = hit_fd(k_write, fd);
    if (strikes(got)) {
        return failure();
    }
    if (got == Hit::first && state.short_mode) {
        size = shortened(size);
    }
    return made(real(real_write_slot, "write")(fd, data, size));
}

int close(int fd) {
    Hit got = Hit::none;
    {
        const Locked locked;
        if (is_own_locked(fd)) {
            got = hit_locked(k_close, state.paths[fd]);
            state.own[fd] = false;
        }
    }
    const int result = real(real_close_slot, "close")(fd);
    return strikes(got) ? failure() : made(result);
}

int fstat(int fd, struct stat* info) noexcept {
    if (fails_fd(k_fstat, fd)) {
        return failure();
    }
    return made(real(real_fstat_slot, "fstat")(fd, info));
}

int fstat64(int fd, struct stat64* info) noexcept {
    if (fails_fd(k_fstat, fd)) {
        return failure();
    }
    return made(real(real_fstat64_slot, "fstat64")(fd, info));
}

int lstat(const char* path, struct stat* info) noexcept {
    if (fails(k_lstat, path)) {
        return failure();
    }
    return made(real(real_lstat_slot, "lstat")(path, info));
}

int lstat64(const char* path, struct stat64* info) noexcept {
    if (fails(k_lstat, path)) {
        return failure();
    }
    return made(real(real_lstat64_slot, "lstat64")(path, info));
}

int stat(const char* path, struct stat* info) noexcept {
    if (fails(k_stat, path)) {
        return failure();
    }
    return made(real(real_stat_slot, "stat")(path, info));
}

int stat64(const char* path, struct stat64* info) noexcept {
    if (fails(k_stat, path)) {
        return failure();
    }
    return made(real(real_stat64_slot, "stat64")(path, info));
}

int ftruncate(int fd, off_t length) noexcept {
    if (fails_fd(k_ftruncate, fd)) {
        return failure();
    }
    return made(real(real_ftruncate_slot, "ftruncate")(fd, length));
}

int ftruncate64(int fd, off64_t length) noexcept {
    if (fails_fd(k_ftruncate, fd)) {
        return failure();
    }
    return made(real(real_ftruncate64_slot, "ftruncate64")(fd, length));
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    const Hit got = hit_fd(k_fallocate, fd);
    if (got == Hit::first && state.partial_mode) {
        // Half the space set aside, as by a disk that filled up on the way.
        real(real_fallocate_slot, "fallocate")(fd, mode, offset, length / 2);
        fault_errno = state.error;
        return failure();
    }
    if (strikes(got)) {
        return failure();
    }
    return made(real(real_fallocate_slot, "fallocate")(fd, mode, offset, length));
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    const Hit got = hit_fd(k_fallocate, fd);
    if (got == Hit::first && state.partial_mode) {
        // Half the space set aside, as by a disk that filled up on the way.
        real(real_fallocate64_slot, "fallocate64")(fd, mode, offset, length / 2);
        fault_errno = state.error;
        return failure();
    }
    if (strikes(got)) {
        return failure();
    }
    return made(real(real_fallocate64_slot, "fallocate64")(fd, mode, offset, length));
}

int rename(const char* from, const char* to) noexcept {
    if (fails(k_rename, from)) {
        return failure();
    }
    return made(real(real_rename_slot, "rename")(from, to));
}

int faccessat(int directory, const char* path, int how, int flags) noexcept {
    if (fails(k_faccessat, path)) {
        return failure();
    }
    return made(real(real_faccessat_slot, "faccessat")(directory, path, how, flags));
}

int fchmod(int fd, mode_t mode) noexcept {
    if (fails_fd(k_fchmod, fd)) {
        return failure();
    }
    return made(real(real_fchmod_slot, "fchmod")(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    if (fails_fd(k_fchown, fd)) {
        return failure();
    }
    return made(real(real_fchown_slot, "fchown")(fd, owner, group));
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
    if (fails(k_readlink, path)) {
        return failure();
    }
    return made(real(real_readlink_slot, "readlink")(path, buffer, size));
}

int unlink(const char* path) noexcept {
    if (fails(k_unlink, path)) {
        return failure();
    }
    return made(real(real_unlink_slot, "unlink")(path));
}

// Names an unnamed file; counted under the new name.
int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) noexcept {
    if (fails(k_linkat, to)) {
        return failure();
    }
    return made(real(real_linkat_slot, "linkat")(from_directory, from, to_directory, to, flags));
}

int fsync(int fd) {
    if (fails_fd(k_fsync, fd)) {
        return failure();
    }
    return made(real(real_fsync_slot, "fsync")(fd));
}

int fdatasync(int fd) {
    if (fails_fd(k_fdatasync, fd)) {
        return failure();
    }
    return made(real(real_fdatasync_slot, "fdatasync")(fd));
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
    if (fails_fd(k_sync_file_range, fd)) {
        return failure();
    }
    return made(real(real_sync_file_range_slot, "sync_file_range")(fd, offset, length, flags));
}

ssize_t listxattr(const char* path, char* names, size_t size) noexcept {
    if (fails(k_listxattr, path)) {
        return failure();
    }
    return made(real(real_listxattr_slot, "listxattr")(path, names, size));
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    if (fails(k_getxattr, path)) {
        return failure();
    }
    return made(real(real_getxattr_slot, "getxattr")(path, name, value, size));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    if (fails_fd(k_fsetxattr, fd)) {
        return failure();
    }
    return made(real(real_fsetxattr_slot, "fsetxattr")(fd, name, value, size, flags));
}

// A thread started by the program: counted, and failed with the errno itself
// (pthread_create's way).
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
    if (strikes(hit(k_thread, ""))) {
        return fault_errno;
    }
    return made(real(real_pthread_create_slot, "pthread_create")(thread, attributes, start, argument));
}

// The program's cleanup held off: a block that takes SIGTERM. In signal mode
// SIGTERM comes at once, and waits for the hold's release.
int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    const bool holds = how == SIG_BLOCK && set != nullptr && sigismember(set, SIGTERM) == 1;
    const Hit got = holds ? hit(k_hold, "") : Hit::none;
    const int result = real(real_sigprocmask_slot, "sigprocmask")(how, set, old);
    if (got == Hit::first && state.signal_mode) {
        ::raise(SIGTERM);
    }
    return result;
}

} // extern "C"
