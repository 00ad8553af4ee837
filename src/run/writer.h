// The thread that writes the output file while the next buffer is being
// filled. One write is in flight at a time, so the file receives the bytes in
// the order they were submitted.
//
// The narrow surface: start the thread on a descriptor, submit a range of
// bytes, wait for the write in flight, stop. Every failure is a value: a
// thread that cannot be had is ENOMEM from start, and a failed write is the
// first errno that wait or stop returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace run {

class Writer {
public:
    Writer() = default;
    // The thread refers to the writer itself: it stays where it was made.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer(Writer&&) = delete;
    Writer& operator=(Writer&&) = delete;
    // Stops the thread if it runs, after the write in flight.
    ~Writer();

private:
    friend int start(Writer& writer, int fd);
    friend void submit(Writer& writer, const char* data, std::size_t size);
    friend int wait(Writer& writer);
    friend int stop(Writer& writer);
    friend void write_on_request(Writer& writer);

    // Invariants, under lock_:
    // - fd_ >= 0 exactly while thread_ runs.
    // - busy_ says [data_, data_ + size_) is being written (or about to be);
    //   only the thread clears it, only submit sets it, and only when clear.
    // - error_ is the first failed write's errno; once set, later
    //   submissions are not written.
    int fd_ = -1;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false;
    bool quit_ = false;
    int error_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
};

// Starts the thread that writes to `fd`, with every signal blocked in it so
// that the program's handlers run on the calling thread. 0, EINVAL when it
// runs already, or ENOMEM when no thread can be had.
int start(Writer& writer, int fd);
// Waits for the write in flight, then hands [data, data + size) to the
// thread; the bytes must stay as they are until the next wait, submit or
// stop returns.
void submit(Writer& writer, const char* data, std::size_t size);
// Waits for the write in flight; the first failure of any write, or 0.
int wait(Writer& writer);
// Waits for the write in flight and ends the thread; the first failure of
// any write, or 0. A writer that was never started returns 0.
int stop(Writer& writer);

} // namespace run
