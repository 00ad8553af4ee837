// The output's writer thread: a loop that writes the queued ranges one after
// another and reports the first failure.
#include "output/writer.h"
#include "system/system.h"

#include <cassert>
#include <cerrno>
#include <new>
#include <system_error>

namespace tirvokal::output {

void check_queue([[maybe_unused]] const Writer& writer) {
    assert(writer.pending_ <= Writer::queue_capacity && writer.first_ < Writer::queue_capacity);
}

// On the owner's side, which starts and stops the thread.
void check([[maybe_unused]] const Writer& writer) {
    check_queue(writer);
    assert((writer.fd_ >= 0) == (writer.thread_.joinable() || writer.here_));
    assert(!(writer.here_ && (writer.thread_.joinable() || writer.pending_ != 0)));
}

// The thread's body. Nothing may leave it, as that would end the process: a
// failure becomes the writer's error, which the output reports.
void write_on_request(Writer& writer) {
    int failure = 0;
    try {
        std::unique_lock<std::mutex> held(writer.lock_);
        for (;;) {
            writer.changed_.wait(held, [&] { return writer.pending_ > 0 || writer.quit_; });
            if (writer.pending_ == 0) {
                return; // asked to quit, with everything written
            }
            // The range stays first in the queue, and so in the submitters'
            // sight, until it is written.
            const Writer::Range range = writer.queue_[writer.first_];
            const bool failed = writer.error_ != 0;
            held.unlock();
            const int error = failed ? 0 : system::write_all(writer.fd_, range.data, range.size);
            held.lock();
            if (writer.error_ == 0) {
                writer.error_ = error;
            }
            writer.first_ = (writer.first_ + 1) % Writer::queue_capacity;
            --writer.pending_;
            check_queue(writer);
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
    // What is queued, and later submissions, are taken and dropped, as after
    // a failed write.
    for (;;) {
        writer.first_ = (writer.first_ + writer.pending_) % Writer::queue_capacity;
        writer.pending_ = 0;
        writer.changed_.notify_all();
        writer.changed_.wait(held, [&] { return writer.pending_ > 0 || writer.quit_; });
        if (writer.pending_ == 0) {
            return;
        }
    }
}

int start_here(Writer& writer, int fd) {
    if (writer.thread_.joinable() || writer.here_ || fd < 0) {
        return EINVAL;
    }
    writer.fd_ = fd;
    writer.here_ = true;
    writer.quit_ = false;
    writer.first_ = 0;
    writer.pending_ = 0;
    writer.error_ = 0;
    const std::lock_guard<std::mutex> held(writer.lock_);
    check(writer);
    return 0;
}

int start(Writer& writer, int fd) {
    if (writer.thread_.joinable() || fd < 0 || (writer.here_ && fd != writer.fd_)) {
        return EINVAL;
    }
    // From writing here to the thread: nothing is pending, and a failure
    // of the writes so far stays.
    const bool was_here = writer.here_;
    writer.here_ = false;
    writer.fd_ = fd;
    writer.quit_ = false;
    writer.first_ = 0;
    writer.pending_ = 0;
    if (!was_here) {
        writer.error_ = 0;
    }
    // Signals go to the main thread, whose handler removes the temporary
    // file; the new thread inherits this mask.
    system::block_signals_for_new_thread();
    int error = 0;
    try {
        writer.thread_ = std::thread(write_on_request, std::ref(writer));
    } catch (const std::system_error&) {
        error = ENOMEM;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    system::restore_signals_after_new_thread();
    if (error != 0) {
        writer.here_ = was_here;
        writer.fd_ = was_here ? fd : -1;
    }
    const std::lock_guard<std::mutex> held(writer.lock_);
    check(writer);
    return error;
}

void submit(Writer& writer, const char* data, std::size_t size) {
    if (writer.here_) {
        if (writer.error_ == 0 && size > 0) {
            writer.error_ = system::write_all(writer.fd_, data, size);
        }
        return;
    }
    assert(writer.thread_.joinable());
    {
        std::unique_lock<std::mutex> held(writer.lock_);
        if (size == 0) {
            return;
        }
        writer.changed_.wait(held, [&] { return writer.pending_ < Writer::queue_capacity; });
        writer.queue_[(writer.first_ + writer.pending_) % Writer::queue_capacity] = Writer::Range{data, size};
        ++writer.pending_;
        check(writer);
    }
    writer.changed_.notify_all();
}

int wait(Writer& writer) {
    std::unique_lock<std::mutex> held(writer.lock_);
    writer.changed_.wait(held, [&] { return writer.pending_ == 0; });
    check(writer);
    return writer.error_;
}

int write_here(Writer& writer, const char* data, std::size_t size) {
    std::unique_lock<std::mutex> held(writer.lock_);
    writer.changed_.wait(held, [&] { return writer.pending_ == 0; });
    check(writer);
    if (writer.error_ != 0) {
        return writer.error_;
    }
    // The file is this caller's while it writes: the thread waits for a
    // submission, and none can come while this caller, the only one that
    // submits, is here.
    held.unlock();
    const int error = system::write_all(writer.fd_, data, size);
    held.lock();
    if (writer.error_ == 0) {
        writer.error_ = error;
    }
    return writer.error_;
}

int stop(Writer& writer) {
    if (writer.here_) {
        writer.here_ = false;
        writer.fd_ = -1;
    }
    if (!writer.thread_.joinable()) {
        return writer.error_;
    }
    {
        std::lock_guard<std::mutex> held(writer.lock_);
        writer.quit_ = true;
    }
    writer.changed_.notify_all();
    writer.thread_.join(); // the thread writes what is queued first
    writer.fd_ = -1;
    check(writer);
    return writer.error_;
}

bool writes_to(const Writer& writer, int fd) {
    return fd >= 0 && writer.fd_ == fd && (writer.thread_.joinable() || writer.here_);
}

Writer::~Writer() {
    stop(*this);
}

} // namespace tirvokal::output
