// The progress line of a long run: where standard error is a terminal and the
// run has gone on for a second, one line there, rewritten a few times a second
// with how many of the input's bytes are done, of how many where that is
// known, and at what rate; erased when the run is over. Standard output never
// sees it, and where standard error is no terminal nothing is written at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tirvokal::cli {

// The line's text for `done` bytes of `total` (negative: not known) after
// `elapsed`: "1.5 MiB of 3.0 MiB (50 %), 1.5 MiB/s".
std::string progress_text(std::int64_t done, std::int64_t total, std::chrono::nanoseconds elapsed);

// Shows the progress of `done` (counted by the run's reader as it reads)
// from its making until stop() or its end, on a thread of its own that reads
// the count now and then, so the run pays one atomic addition per read.
// Nothing at all where standard error is no terminal, or where the thread
// cannot be had.
class Progress {
public:
    Progress(const std::atomic<std::int64_t>& done, std::int64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Ends the showing and erases the line, before anything else is printed.
    void stop();

private:
    void show();

    const std::atomic<std::int64_t>& done_;
    const std::int64_t total_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::size_t shown_ = 0; // the length of the line on the terminal
    std::thread thread_;
};

} // namespace tirvokal::cli
