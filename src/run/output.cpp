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
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// Writing overlaps the work on the next buffer: the full buffer goes to this
// thread, and the output goes on in the writer's spare one. One write is in
// flight at a time, so the file receives the bytes in order.
struct Writer {
    int fd = -1;
    std::unique_ptr<char[]> buffer; // being written, or the idle spare
    std::size_t pending = 0;
    bool busy = false;
    bool quit = false;
    int error = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

namespace {

void serve_write_requests(Writer& writer) {
    std::unique_lock<std::mutex> held(writer.lock);
    for (;;) {
        writer.changed.wait(held, [&] { return writer.busy || writer.quit; });
        if (!writer.busy) {
            return;
        }
        const char* const data = writer.buffer.get();
        const std::size_t size = writer.pending;
        held.unlock();
        const int error = sys::write_all(writer.fd, data, size);
        held.lock();
        if (writer.error == 0) {
            writer.error = error;
        }
        writer.busy = false;
        writer.changed.notify_all();
    }
}

// The thread's body. Nothing may leave it (that would end the process): a
// failure becomes the writer's error, which ends the output's writing, and
// the thread waits to be told to quit.
void write_on_request(Writer& writer) {
    int failure = 0;
    try {
        serve_write_requests(writer);
        return;
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    } catch (const std::system_error& error) {
        failure = error.code().value() != 0 ? error.code().value() : EIO;
    }
    std::unique_lock<std::mutex> held(writer.lock);
    if (writer.error == 0) {
        writer.error = failure;
    }
    writer.busy = false;
    writer.changed.notify_all();
    writer.changed.wait(held, [&] { return writer.quit; });
}

std::unique_ptr<Writer> start_writer(int fd, std::size_t capacity) {
    auto writer = std::make_unique<Writer>();
    writer->fd = fd;
    writer->buffer = std::make_unique_for_overwrite<char[]>(capacity);
    // Signals go to the main thread, whose handler removes the temporary file.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        writer->thread = std::thread(write_on_request, std::ref(*writer));
    } catch (const std::system_error&) {
        writer.reset(); // no thread to be had: the output writes by itself
    } catch (const std::bad_alloc&) {
        writer.reset(); // nor the memory to start one
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return writer;
}

// Waits for the write in flight and takes over its failure.
void wait_for_writer(Output& output) {
    Writer& writer = *output.writer;
    std::unique_lock<std::mutex> held(writer.lock);
    writer.changed.wait(held, [&] { return !writer.busy; });
    if (output.error == 0) {
        output.error = writer.error;
    }
}

void stop_writer(Output& output) {
    if (!output.writer) {
        return;
    }
    {
        std::lock_guard<std::mutex> held(output.writer->lock);
        output.writer->quit = true;
    }
    output.writer->changed.notify_all();
    output.writer->thread.join();
    if (output.error == 0) {
        output.error = output.writer->error;
    }
    output.writer.reset();
}

// Sends the first `count` buffered bytes to the file and keeps the rest, at the
// front of the buffer. After a failure nothing more is written.
void write_front(Output& output, std::size_t count) {
    const std::size_t kept = output.used - count;
    if (output.writer && count > 0) {
        wait_for_writer(output);
        if (output.error == 0) {
            Writer& writer = *output.writer;
            std::swap(output.buffer, writer.buffer);
            std::memcpy(output.buffer.get(), writer.buffer.get() + count, kept);
            {
                std::lock_guard<std::mutex> held(writer.lock);
                writer.pending = count;
                writer.busy = true;
            }
            writer.changed.notify_all();
            output.used = kept;
            return;
        }
    } else if (output.error == 0 && count > 0) {
        output.error = sys::write_all(output.fd, output.buffer.get(), count);
    }
    std::memmove(output.buffer.get(), output.buffer.get() + count, kept);
    output.used = kept;
}

void flush(Output& output) {
    write_front(output, output.used);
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

namespace {

// What an output holds goes: the writer stops, the file is closed, and a
// temporary file that was not committed is removed.
void release(Output& output) {
    stop_writer(output);
    if (output.fd >= 0) {
        sys::close_file(output.fd);
        output.fd = -1;
    }
    if (output.mode == OutputMode::replace && !output.committed && !output.temp_path.empty()) {
        cleanup_armed = 0;
        sys::remove_file(output.temp_path);
        output.temp_path.clear();
    }
}

} // namespace

Output::Output() = default;

Output::Output(Output&& other) noexcept {
    *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        release(*this);
        mode = other.mode;
        fd = std::exchange(other.fd, -1);
        buffer = std::move(other.buffer);
        used = std::exchange(other.used, 0);
        capacity = std::exchange(other.capacity, 0);
        error = other.error;
        target_path = std::move(other.target_path);
        temp_path = std::move(other.temp_path);
        committed = other.committed;
        writer = std::move(other.writer);
        other.temp_path.clear();
        other.mode = OutputMode::memory;
    }
    return *this;
}

Output::~Output() {
    release(*this);
}

Output memory_output() {
    Output output;
    output.capacity = 4096;
    output.buffer = std::make_unique_for_overwrite<char[]>(output.capacity);
    return output;
}

namespace {

std::variant<Output, Failure> open_output(const std::string& name, LineReader& input,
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

} // namespace

std::variant<Output, Failure> create_output(const std::string& name, LineReader& input,
                                            std::size_t buffer_size) {
    auto opened = open_output(name, input, buffer_size);
    if (auto* output = std::get_if<Output>(&opened)) {
        output->writer = start_writer(output->fd, output->capacity);
    }
    return opened;
}

void spill(Output& output, std::string_view bytes) {
    if (output.mode == OutputMode::memory) {
        grow(output, bytes.size());
    } else {
        flush(output);
        if (bytes.size() > output.capacity) {
            if (output.writer) {
                wait_for_writer(output);
            }
            if (output.error == 0) {
                output.error = sys::write_all(output.fd, bytes.data(), bytes.size());
            }
            return;
        }
    }
    std::memcpy(output.buffer.get() + output.used, bytes.data(), bytes.size());
    output.used += bytes.size();
}

char* make_reserve(Output& output, std::size_t room) {
    if (output.mode == OutputMode::memory) {
        grow(output, room);
    } else {
        flush(output);
        if (output.capacity < room) {
            return nullptr;
        }
    }
    return output.buffer.get() + output.used;
}

bool make_room(Output& output, std::size_t& kept_at, std::size_t room) {
    if (output.mode == OutputMode::memory) {
        grow(output, room);
        return true;
    }
    write_front(output, kept_at);
    kept_at = 0;
    return output.capacity - output.used >= room;
}

int commit(Output& output) {
    if (output.mode == OutputMode::memory) {
        output.committed = true;
        return 0;
    }
    flush(output);
    stop_writer(output);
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
