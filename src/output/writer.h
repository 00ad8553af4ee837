// The thread that writes the output file while the next buffers are being
// filled. Submitted ranges wait in a short queue and are written one at a
// time, in the order they were submitted; the thread goes from one to the
// next without waiting for whoever submitted it.
//
// The narrow surface: start on a descriptor (with the thread, or without it:
// then every submitted range is written at once, on the submitter's thread,
// which is what a small output wants), submit a range of bytes, wait until
// every range is written, write a range on the calling thread, stop. Every
// failure is a value: a thread that cannot be had is ENOMEM from start, and a
// failed write is the first errno that the waits or stop return.
//
// A writer may also start the disk's write-back of what it has written, a
// few MiB behind, so that a sync at the end finds little left to wait for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tirvokal::output {

class Writer {
public:
    Writer() = default;
    // The thread refers to the writer itself: it stays where it was made.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer(Writer&&) = delete;
    Writer& operator=(Writer&&) = delete;
    // Stops the thread if it runs, once what is queued is written.
    ~Writer();

    // The most ranges that wait at once; a submission waits for space.
    static constexpr std::size_t queue_capacity = 8;

    // Starts the thread that writes to `fd`, with every signal blocked in it
    // so that the program's handlers run on the calling thread. 0, EINVAL when
    // it runs already, or ENOMEM when no thread can be had. A writer started
    // here on `fd` hands its writes to the thread from then on, or, where no
    // thread can be had, goes on writing them itself.
    int start(int fd);
    // Starts the writer on `fd` without a thread: each range is written when
    // it is submitted, on the caller's thread. 0, or EINVAL when it runs
    // already.
    int start_here(int fd);
    // Queues [data, data + size) behind every range submitted before it
    // (waiting only while the queue is full); the bytes must stay as they are
    // until wait or stop has returned. An empty range is not queued.
    void submit(const char* data, std::size_t size);
    // Waits until every submitted range is written; the first failure of any
    // write, or 0.
    int wait();
    // Waits until every submitted range is written, then writes [data, data +
    // size) behind them on the calling thread, which may then change the
    // bytes at once: for a caller whose bytes are in its own core's cache,
    // where the thread's copy would have to fetch them. For the one thread
    // that submits; the first failure of any write (this one's stays the
    // writer's), or 0.
    int write_here(const char* data, std::size_t size);
    // Writes what is queued and ends the thread; the first failure of any
    // write, or 0. A writer that was never started returns 0.
    int stop();
    // Whether the writer is started on `fd` (with its thread or without): for
    // its owner's invariants.
    bool writes_to(int fd) const;
    // From now on, the disk's write-back of every write_back_step bytes
    // written is started as they are out (where the system has that): for
    // an output that is synced at its end. Call before anything is written.
    void write_back_behind();

    static constexpr std::int64_t write_back_step = std::int64_t{8} << 20;

private:
    struct Range {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    // The thread's body.
    void write_on_request();
    // Every write of the file, wherever it runs: the bytes, then the
    // write-back of each full step behind them.
    int write_range(const char* data, std::size_t size);
    // The invariants below: check() on the owner's side, check_queue() the
    // second on the thread itself, which may not look at thread_.
    void check() const;
    void check_queue() const;

    // Invariants, under lock_:
    // - fd_ >= 0 exactly while thread_ runs or here_ is set, never both:
    //   here_ writes every range as it is submitted, so nothing is pending.
    // - queue_[first_ .. first_ + pending_) (modulo the capacity) are the
    //   ranges submitted and not yet written, the first of them being
    //   written while pending_ > 0; only submit adds, only the thread takes.
    // - error_ is the first failed write's errno; once set, later ranges
    //   are taken off the queue without being written.
    // - written_ counts the bytes written, and the write-back was started
    //   for the first written_back_ of them; both change only on whoever
    //   writes at the moment (the thread, or the one submitter), and only
    //   while write_back_.
    int fd_ = -1;
    Range queue_[queue_capacity];
    std::size_t first_ = 0;
    std::size_t pending_ = 0;
    bool quit_ = false;
    int error_ = 0;
    bool here_ = false;
    bool write_back_ = false;
    std::int64_t written_ = 0;
    std::int64_t written_back_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
};

} // namespace tirvokal::output
