// The output's writer thread: a loop that writes one submitted range at a
// time and reports the first failure.
#include "run/writer.h"
#include "run/system.h"

#include <cassert>
#include <cerrno>
#include <new>
#include <system_error>

namespace run {

// The thread's body. Nothing may leave it, as that would end the process: a
// failure becomes the writer's error, which the output reports.
void write_on_request(Writer& writer) {
    int failure = 0;
    try {
        std::unique_lock<std::mutex> held(writer.lock_);
        for (;;) {
            writer.changed_.wait(held, [&] { return writer.busy_ || writer.quit_; });
            if (!writer.busy_) {
                return;
            }
            const char* const data = writer.data_;
            const std::size_t size = writer.size_;
            const bool failed = writer.error_ != 0;
            held.unlock();
            const int error = failed ? 0 : sys::write_all(writer.fd_, data, size);
            held.lock();
            if (writer.error_ == 0) {
                writer.error_ = error;
            }
            writer.busy_ = false;
            writer.changed_.notify_all();
        }
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    } catch (const std::system_error& error) {
        failure = error.code().value() != 0 ? error.code().value() : EIO;
    }
    std::unique_lock<std::mutex> held(writer.lock_);
    if (writer.error_ == 0) {
        writer.error_ = failure;
    }
    // Later submissions are taken and dropped, as after a failed write.
    for (;;) {
        writer.busy_ = false;
        writer.changed_.notify_all();
        writer.changed_.wait(held, [&] { return writer.busy_ || writer.quit_; });
        if (!writer.busy_) {
            return;
        }
    }
}

int start(Writer& writer, int fd) {
    if (writer.thread_.joinable() || fd < 0) {
        return EINVAL;
    }
    writer.fd_ = fd;
    writer.quit_ = false;
    writer.busy_ = false;
    writer.error_ = 0;
    // Signals go to the main thread, whose handler removes the temporary
    // file; the new thread inherits this mask.
    sys::block_signals_for_new_thread();
    int error = 0;
    try {
        writer.thread_ = std::thread(write_on_request, std::ref(writer));
    } catch (const std::system_error&) {
        error = ENOMEM;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    sys::restore_signals_after_new_thread();
    if (error != 0) {
        writer.fd_ = -1;
    }
    return error;
}

void submit(Writer& writer, const char* data, std::size_t size) {
    assert(writer.thread_.joinable());
    {
        std::unique_lock<std::mutex> held(writer.lock_);
        writer.changed_.wait(held, [&] { return !writer.busy_; });
        if (size == 0) {
            return;
        }
        writer.data_ = data;
        writer.size_ = size;
        writer.busy_ = true;
    }
    writer.changed_.notify_all();
}

int wait(Writer& writer) {
    std::unique_lock<std::mutex> held(writer.lock_);
    writer.changed_.wait(held, [&] { return !writer.busy_; });
    return writer.error_;
}

int stop(Writer& writer) {
    if (!writer.thread_.joinable()) {
        return writer.error_;
    }
    {
        std::lock_guard<std::mutex> held(writer.lock_);
        writer.quit_ = true;
    }
    writer.changed_.notify_all();
    writer.thread_.join(); // the thread finishes the write in flight first
    writer.fd_ = -1;
    return writer.error_;
}

Writer::~Writer() {
    stop(*this);
}

} // namespace run
