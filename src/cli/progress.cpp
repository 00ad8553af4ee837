// The progress line: its text, and the thread that rewrites it on the
// terminal. A line is rewritten in place by a CR and padded with blanks over
// what the line before left, so any terminal shows it; it is cut narrower
// than the terminal, so it never wraps, and an interrupt that ends the run
// erases it (the signal handler knows its width).
#include "cli/progress.h"
#include "system/system.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <new>
#include <system_error>
#include <unistd.h>

namespace tirvokal::cli {
namespace {

constexpr auto first_showing = std::chrono::seconds(1);
constexpr auto between_showings = std::chrono::milliseconds(250);
constexpr std::size_t widest = 78;

// Bytes with one decimal in the largest binary unit that holds them fewer
// than 1024 times: "512 B", "1.5 MiB"; rounded to the tenth, a count just
// short of the next unit shows as 1024.0 of this one. In integers:
// formatting a floating-point number would bring the C library's maths
// library into every run.
std::string byte_count(std::uint64_t bytes) {
    static constexpr std::array<const char*, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    std::uint64_t scale = 1;
    while (bytes / scale >= 1024 && unit + 1 < units.size()) {
        scale *= 1024;
        ++unit;
    }
    char digits[32];
    if (unit == 0) {
        return std::string(digits, std::to_chars(digits, digits + sizeof digits, bytes).ptr) + " B";
    }
    // Tenths, rounded to the nearest, without overflow.
    const std::uint64_t tenths = bytes / scale * 10 + (bytes % scale * 10 + scale / 2) / scale;
    char* const whole = std::to_chars(digits, digits + sizeof digits, tenths / 10).ptr;
    return std::string(digits, whole) + "." + static_cast<char>('0' + tenths % 10) + " " + units[unit];
}

// The most columns the line may take on the terminal now: one less than its
// width, as a character in the last column leaves some terminals' cursor on
// the next row; the usual width where it is not known.
std::size_t fitting_width() {
    const std::size_t columns = system::terminal_width(STDERR_FILENO);
    return columns > 1 ? std::min(widest, columns - 1) : widest;
}

// A count of bytes that may not be whole (a rate), as a whole count.
std::uint64_t whole_bytes(double bytes) {
    return bytes <= 0 ? 0 : bytes >= 1e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes);
}

} // namespace

std::string progress_text(std::int64_t done, std::int64_t total, std::chrono::nanoseconds elapsed) {
    std::string text = byte_count(static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)));
    if (total >= 0) {
        text += " of " + byte_count(static_cast<std::uint64_t>(total));
        const double share = total == 0 ? 1 : static_cast<double>(done) / static_cast<double>(total);
        const auto percent = static_cast<int>(std::min(share, 1.0) * 100);
        text += " (" + std::to_string(percent) + " %)";
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0) {
        text += ", " + byte_count(whole_bytes(static_cast<double>(done) / seconds)) + "/s";
    }
    return text;
}

Progress::Progress(const std::atomic<std::int64_t>& done, std::int64_t total) : done_(done), total_(total) {
    if (!system::is_terminal(STDERR_FILENO)) {
        return;
    }
    // The thread takes no signal: the program's handlers run on the main one.
    system::block_signals_for_new_thread();
    try {
        thread_ = std::thread([this] { show(); });
    } catch (const std::system_error&) {
        // No progress, and the run goes on.
    } catch (const std::bad_alloc&) {
    }
    system::restore_signals_after_new_thread();
}

Progress::~Progress() {
    stop();
}

void Progress::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Progress::show() {
    std::unique_lock lock(mutex_);
    auto next = start_ + first_showing;
    while (!stopping_.wait_until(lock, next, [this] { return stopped_; })) {
        const auto now = std::chrono::steady_clock::now();
        next = now + between_showings;
        const std::size_t fits = fitting_width();
        // The line is built on the stack; only its text is a heap string,
        // and without the memory for it this showing is left out.
        char line[1 + widest];
        std::size_t length = 0;
        try {
            const std::string text =
                progress_text(done_.load(std::memory_order_relaxed), total_, now - start_);
            line[0] = '\r';
            length = 1 + text.copy(line + 1, fits);
        } catch (const std::bad_alloc&) {
            continue;
        }
        const std::size_t shown = std::min(std::max(shown_, length - 1), fits);
        std::fill(line + length, line + 1 + shown, ' ');
        // The handler knows the width before the line is there.
        system::erase_on_interrupt(shown);
        // A terminal that holds its output (^S) holds the writer, not stop().
        lock.unlock();
        const int error = system::write_all(STDERR_FILENO, line, 1 + shown);
        lock.lock();
        if (error != 0) {
            shown_ = 0;
            system::erase_on_interrupt(0);
            return; // a terminal that takes nothing more gets nothing more
        }
        shown_ = shown;
    }
    if (shown_ > 0) {
        const std::size_t blanks = std::min(shown_, fitting_width());
        char erase[1 + widest + 1];
        erase[0] = '\r';
        std::fill(erase + 1, erase + 1 + blanks, ' ');
        erase[1 + blanks] = '\r';
        system::write_all(STDERR_FILENO, erase, blanks + 2);
        system::erase_on_interrupt(0);
    }
}

} // namespace tirvokal::cli
