// The output's writer thread: a loop that writes the queued ranges one after
// another and reports the first failure.
#include "output/writer.h"
#include "system/system.h"

#include <cassert>
#include <cerrno>
#include <new>
#include <system_error>

namespace tirvokal::output {

void Writer::check_queue() const {
    assert(pending_ <= queue_capacity && first_ < queue_capacity);
}

// On the owner's side, which starts and stops the thread.
void Writer::check() const {
    check_queue();
    assert((fd_ >= 0) == (thread_.joinable() || here_));
    assert(!(here_ && (thread_.joinable() || pending_ != 0)));
}

// The thread's body. Nothing may leave it, as that would end the process: a
// failure becomes the writer's error, which the output reports.
// A file or system that has no write-back request is written as before.
int Writer::write_range(const char* data, std::size_t size) {
    if (const int error = system::write_all(fd_, data, size); error != 0) {
        return error;
    }
    if (!write_back_) {
        return 0;
    }
    written_ += static_cast<std::int64_t>(size);
    const std::int64_t behind = written_ - written_back_;
    if (behind < write_back_step) {
        return 0;
    }
    const std::int64_t length = behind - behind % write_back_step;
    const int error = system::start_write_back(fd_, written_back_, length);
    if (error == ENOTSUP) {
        write_back_ = false;
        return 0;
    }
    written_back_ += length;
    return error;
}

void Writer::write_back_behind() {
    write_back_ = true;
    written_ = 0;
    written_back_ = 0;
}

void Writer::write_on_request() {
    int failure = 0;
    try {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] { return pending_ > 0 || quit_; });
            if (pending_ == 0) {
                return; // asked to quit, with everything written
            }
            // The range stays first in the queue, and so in the submitters'
            // sight, until it is written.
            const Range range = queue_[first_];
            const bool failed = error_ != 0;
            held.unlock();
            const int error = failed ? 0 : write_range(range.data, range.size);
            held.lock();
            if (error_ == 0) {
                error_ = error;
            }
            first_ = (first_ + 1) % queue_capacity;
            --pending_;
            check_queue();
            changed_.notify_all();
        }
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    } catch (const std::system_error& error) {
        failure = error.code().value() != 0 ? error.code().value() : EIO;
    }
    std::unique_lock<std::mutex> held(lock_);
    if (error_ == 0) {
        error_ = failure;
    }
    // What is queued, and later submissions, are taken and dropped, as after
    // a failed write.
    for (;;) {
        first_ = (first_ + pending_) % queue_capacity;
        pending_ = 0;
        changed_.notify_all();
        changed_.wait(held, [&] { return pending_ > 0 || quit_; });
        if (pending_ == 0) {
            return;
        }
    }
}

int Writer::start_here(int fd) {
    if (thread_.joinable() || here_ || fd < 0) {
        return EINVAL;
    }
    fd_ = fd;
    here_ = true;
    quit_ = false;
    first_ = 0;
    pending_ = 0;
    error_ = 0;
    const std::lock_guard<std::mutex> held(lock_);
    check();
    return 0;
}

int Writer::start(int fd) {
    if (thread_.joinable() || fd < 0 || (here_ && fd != fd_)) {
        return EINVAL;
    }
    // From writing here to the thread: nothing is pending, and a failure
    // of the writes so far stays.
    const bool was_here = here_;
    here_ = false;
    fd_ = fd;
    quit_ = false;
    first_ = 0;
    pending_ = 0;
    if (!was_here) {
        error_ = 0;
    }
    // Signals go to the main thread, whose handler removes the temporary
    // file; the new thread inherits this mask.
    system::block_signals_for_new_thread();
    int error = 0;
    try {
        thread_ = std::thread(&Writer::write_on_request, this);
    } catch (const std::system_error&) {
        error = ENOMEM;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    system::restore_signals_after_new_thread();
    if (error != 0) {
        here_ = was_here;
        fd_ = was_here ? fd : -1;
    }
    const std::lock_guard<std::mutex> held(lock_);
    check();
    return error;
}

void Writer::submit(const char* data, std::size_t size) {
    if (here_) {
        if (error_ == 0 && size > 0) {
            error_ = write_range(data, size);
        }
        return;
    }
    assert(thread_.joinable());
    {
        std::unique_lock<std::mutex> held(lock_);
        if (size == 0) {
            return;
        }
        changed_.wait(held, [&] { return pending_ < queue_capacity; });
        queue_[(first_ + pending_) % queue_capacity] = Range{data, size};
        ++pending_;
        check();
    }
    changed_.notify_all();
}

int Writer::wait() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return pending_ == 0; });
    check();
    return error_;
}

int Writer::write_here(const char* data, std::size_t size) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return pending_ == 0; });
    check();
    if (error_ != 0) {
        return error_;
    }
    // The file is this caller's while it writes: the thread waits for a
    // submission, and none can come while this caller, the only one that
    // submits, is here.
    held.unlock();
    const int error = write_range(data, size);
    held.lock();
    if (error_ == 0) {
        error_ = error;
    }
    return error_;
}

int Writer::stop() {
    if (here_) {
        here_ = false;
        fd_ = -1;
    }
    if (!thread_.joinable()) {
        return error_;
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join(); // the thread writes what is queued first
    fd_ = -1;
    check();
    return error_;
}

bool Writer::writes_to(int fd) const {
    return fd >= 0 && fd_ == fd && (thread_.joinable() || here_);
}

Writer::~Writer() {
    stop();
}

} // namespace tirvokal::output
