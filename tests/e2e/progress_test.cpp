// The progress line of a long run: with standard error on a terminal (a
// pseudo-terminal here) a run fed slowly through a FIFO shows it there,
// narrower than the terminal, and erases it before the summary or when an
// interrupt ends the run; with standard error on a pipe nothing at all goes
// there. Standard output is the same either way.
#include "fifo_feed.h"
#include "runner.h"
#include "typical_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;

// About 2.5 s of input: a line a piece, a piece every 50 ms.
const std::string slow_line = std::string(4000, 'x') + " = x\n";
constexpr std::size_t slow_lines = 50;
const e2e::Feeding slowly{std::chrono::milliseconds(0), slow_line.size(), std::chrono::milliseconds(50)};

Invocation slow_run() {
    Invocation invocation = e2e::typical("fifo");
    invocation.input.reset();
    invocation.prepare = [](const Scratch& s) { ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0); };
    return invocation;
}

std::string input() {
    std::string bytes;
    for (std::size_t i = 0; i < slow_lines; ++i) {
        bytes += slow_line;
    }
    return bytes;
}

// A pseudo-terminal: what the child writes to its terminal side is read back
// from the other by a thread of the test. A system without them (a chroot
// without /dev/pts, say) gives none: `missing` tells why.
class Terminal {
public:
    Terminal() {
        main_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name =
            main_ >= 0 && ::grantpt(main_) == 0 && ::unlockpt(main_) == 0 ? ::ptsname(main_) : nullptr;
        side_ = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (side_ < 0) {
            missing = std::strerror(errno);
            return;
        }
        termios raw{};
        if (side_ >= 0 && ::tcgetattr(side_, &raw) == 0) {
            ::cfmakeraw(&raw); // the bytes as written, no line discipline
            ::tcsetattr(side_, TCSANOW, &raw);
        }
        reader_ = std::thread([this] {
            char bytes[4096];
            for (;;) {
                const ssize_t got = ::read(main_, bytes, sizeof bytes);
                if (got > 0) {
                    const std::lock_guard lock(mutex_);
                    shown_.append(bytes, static_cast<std::size_t>(got));
                } else if (!(got < 0 && errno == EINTR)) {
                    return; // EIO: no process has the terminal side open any more
                }
            }
        });
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        close_side();
        if (reader_.joinable()) {
            reader_.join();
        }
        if (main_ >= 0) {
            ::close(main_);
        }
    }
    std::string missing;
    int side() const { return side_; }
    // The terminal's width in columns, as a resized window sets it.
    void set_width(unsigned short columns) const {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(side_, TIOCSWINSZ, &size), 0) << std::strerror(errno);
    }
    // Whether the terminal was shown `bytes` so far.
    bool has_shown(std::string_view bytes) {
        const std::lock_guard lock(mutex_);
        return shown_.find(bytes) != std::string::npos;
    }
    // Everything the terminal was shown, once its side is closed.
    const std::string& shown() {
        close_side();
        reader_.join();
        reader_ = std::thread([] {});
        return shown_;
    }

private:
    void close_side() {
        if (side_ >= 0) {
            ::close(side_);
            side_ = -1;
        }
    }
    int main_ = -1;
    int side_ = -1;
    std::mutex mutex_;
    std::string shown_;
    std::thread reader_;
};

// Whether the terminal's bytes end with the line erased: CR, blanks, CR.
::testing::AssertionResult ends_erased(const std::string& shown) {
    const std::size_t erase =
        shown.size() < 2 ? std::string::npos : shown.find_last_not_of(' ', shown.size() - 2);
    if (shown.ends_with(" \r") && erase != std::string::npos && shown[erase] == '\r') {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the line is not erased: " << e2e::escaped(shown);
}

// `invocation` fed slowly through the FIFO, with standard error on `terminal`.
Result run_on(const Scratch& scratch, const Terminal& terminal, Invocation invocation) {
    invocation.stderr_fd = terminal.side();
    std::thread writer = e2e::feed_fifo(scratch / "fifo", input(), slowly);
    const Result result = e2e::run(scratch, invocation);
    writer.join();
    return result;
}

TEST(Progress, ShownOnATerminalAndErasedBeforeTheSummary) {
    const Scratch scratch;
    Terminal terminal;
    if (!terminal.missing.empty()) {
        GTEST_SKIP() << "no pseudo-terminal to be had: " << terminal.missing;
    }
    const Result result = run_on(scratch, terminal, slow_run());
    const std::string& shown = terminal.shown();
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), "Before:       200000");
    // At least two showings of the line (a FIFO has no size: bytes and rate
    // alone), each rewriting the line before, and then the line erased.
    const std::size_t first = shown.find("\r");
    ASSERT_NE(first, std::string::npos) << e2e::escaped(shown);
    EXPECT_NE(shown.find("/s", first), std::string::npos) << e2e::escaped(shown);
    EXPECT_NE(shown.find("\r", first + 1), std::string::npos) << e2e::escaped(shown);
    EXPECT_EQ(shown.find(" of "), std::string::npos) << e2e::escaped(shown);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << e2e::escaped(shown);
    EXPECT_TRUE(ends_erased(shown));
}

// On a terminal narrower than the line, every showing is cut to one column
// less than its width, so that it never wraps into rows of its own.
TEST(Progress, CutToANarrowTerminal) {
    const Scratch scratch;
    Terminal terminal;
    if (!terminal.missing.empty()) {
        GTEST_SKIP() << "no pseudo-terminal to be had: " << terminal.missing;
    }
    constexpr std::size_t columns = 12;
    terminal.set_width(columns);
    const Result result = run_on(scratch, terminal, slow_run());
    const std::string& shown = terminal.shown();
    EXPECT_EQ(result.ending(), "exit 0");
    ASSERT_NE(shown.find('\r'), std::string::npos) << "no line shown";
    for (std::size_t start = 0; start < shown.size();) {
        const std::size_t end = std::min(shown.find('\r', start + 1), shown.size());
        EXPECT_LT(end - start - 1, columns) << "a showing wider than the terminal: " << e2e::escaped(shown);
        start = end;
    }
    EXPECT_TRUE(ends_erased(shown));
}

// Ctrl+C (SIGINT) while the line is shown: the program's handler erases it
// before the process ends by the signal, and standard output has the banner
// and the echo.
TEST(Progress, ErasedWhenAnInterruptEndsTheRun) {
    const Scratch scratch;
    Terminal terminal;
    if (!terminal.missing.empty()) {
        GTEST_SKIP() << "no pseudo-terminal to be had: " << terminal.missing;
    }
    Invocation invocation = slow_run();
    bool sent = false;
    invocation.watch = [&](pid_t child, const Scratch&) {
        if (!sent && terminal.has_shown("/s")) {
            ::kill(child, SIGINT);
            sent = true;
        }
    };
    const Result result = run_on(scratch, terminal, std::move(invocation));
    const std::string& shown = terminal.shown();
    ASSERT_TRUE(sent) << "the line was never shown: " << e2e::escaped(shown);
    EXPECT_EQ(result.ending(), "signal " + std::to_string(SIGINT));
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), "After:  'R'");
    EXPECT_TRUE(ends_erased(shown));
}

TEST(Progress, NothingOnStandardErrorThatIsNoTerminal) {
    const Scratch scratch;
    std::thread writer = e2e::feed_fifo(scratch / "fifo", input(), slowly);
    const Result result = e2e::run(scratch, slow_run());
    writer.join();
    e2e::expect_clean(result); // nothing on stderr
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), "Before:       200000");
}

} // namespace
