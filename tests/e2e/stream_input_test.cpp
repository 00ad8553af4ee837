// Inputs without a size: a FIFO, a pipe on standard input and a character
// device are read to their end, a FIFO waiting for its writer; one that ends
// before its first byte is refused as an empty file is, and a terminal's end
// of input ends the run the first time. Lines longer than the block come
// through a pipe as they do from a file.
#include "fifo_feed.h"
#include "runner.h"
#include "typical_run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using e2e::expect_clean;
using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;
using e2e::typical;
using e2e::typical_input;
using e2e::typical_out;

std::string missing_input(std::string_view file) {
    return "The input file " + std::string(file) + " doesn't exist or is empty. STOP.";
}

// The console from the summary on: the part that does not name the file.
std::string summary_of(std::string_view console) {
    const std::size_t at = console.find("Lines total:");
    return at == std::string_view::npos ? std::string(console) : std::string(console.substr(at));
}

Invocation on_fifo() {
    Invocation invocation = typical("fifo");
    invocation.input.reset();
    invocation.prepare = [](const Scratch& s) { ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0); };
    return invocation;
}

TEST(StreamInput, FifoIsWaitedForAndReadToItsEnd) {
    const Scratch scratch;
    // Its writer comes well after the program has opened it.
    std::thread writer = e2e::feed_fifo(scratch / "fifo", typical_input, {std::chrono::milliseconds(300)});
    const Result result = e2e::run(scratch, on_fifo());
    writer.join();
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_TRUE(e2e::same_bytes(typical_out, result.out.value_or("(none)")));
    EXPECT_EQ(summary_of(result.stdout_bytes), "Lines total:  2\r\nLines found:  2\r\nFound:        3\r\n"
                                               "Lines limit:  2\r\nAfter:        2\r\nBefore:       1\r\n");
}

// A writer that writes nothing, an empty pipe and /dev/null: the end comes
// before the first byte, which is an empty input; the old output stays.
TEST(StreamInput, EndBeforeTheFirstByteIsAnEmptyInput) {
    struct Case {
        const char* name;
        const char* file;
        bool fifo;
        bool pipe;
    };
    const Case cases[] = {
        {"a FIFO fed nothing", "fifo", true, false},
        {"an empty pipe on stdin", "/dev/stdin", false, true},
        {"a character device at its end", "/dev/null", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        Invocation invocation = c.fifo ? on_fifo() : typical(c.file);
        if (!c.fifo) {
            invocation.input.reset();
        }
        if (c.pipe) {
            invocation.stdin_bytes = "";
        }
        invocation.existing_out = "old\r\n";
        std::thread writer;
        if (c.fifo) {
            writer = e2e::feed_fifo(scratch / "fifo", "", {std::chrono::milliseconds(100)});
        }
        const Result result = e2e::run(scratch, invocation);
        if (writer.joinable()) {
            writer.join();
        }
        expect_clean(result);
        EXPECT_EQ(result.ending(), "exit 1");
        EXPECT_EQ(e2e::last_line(result.stdout_bytes), missing_input(c.file));
        EXPECT_EQ(result.out, "old\r\n");
    }
}

// A pseudo-terminal's two ends, closed with the test.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const char* name = ::ptsname(master_);
        if (name == nullptr) {
            return;
        }
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        struct termios modes {};
        if (slave_ < 0 || ::tcgetattr(slave_, &modes) != 0) {
            return;
        }
        // Lines as a user types them, without their echo to read back.
        modes.c_lflag |= ICANON;
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (::tcsetattr(slave_, TCSANOW, &modes) == 0) {
            name_ = name;
        }
    }
    ~Terminal() {
        for (const int fd : {slave_, master_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The terminal's name, empty where none could be had.
    const std::string& name() const { return name_; }
    // What the user types.
    bool type(std::string_view keys) const {
        return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// Two lines typed at a terminal and one Ctrl-D end the input: the run does
// not wait for a second one.
TEST(StreamInput, OneEndOfInputAtATerminalEndsTheRun) {
    const Terminal terminal;
    if (terminal.name().empty()) {
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    }
    const Scratch scratch;
    Invocation invocation = typical(terminal.name());
    invocation.input.reset();
    invocation.timeout = std::chrono::milliseconds(5000);
    ASSERT_TRUE(terminal.type(typical_input + "\n\x04"));
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_TRUE(e2e::same_bytes(typical_out, result.out.value_or("(none)")));
}

// The input through a pipe on /dev/stdin gives what the same bytes give from
// a file: short lines around lines longer than the block (1 MiB, or 64 KiB
// with small blocks), with `find` early, late and not at all, CR LF ends,
// and a long last line without LF.
TEST(StreamInput, PipeOnStdinGivesWhatAFileGives) {
    const std::string long_part(3 << 20, 'x');
    const std::string inputs[] = {
        typical_input,
        "a x = x\r\n" + long_part + " = x x\r\nx = x\n" + long_part + "\nx\n" + long_part +
            "x = " + long_part + "\n=x\n" + long_part,
        std::string(200000, 'x') + "=x\n" + std::string(100, '=') + std::string(150000, 'x'),
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        const Scratch from_file;
        Invocation file_run = typical();
        file_run.input = input;
        const Result expected = e2e::run(from_file, file_run);
        ASSERT_EQ(expected.ending(), "exit 0");

        const Scratch from_pipe;
        Invocation pipe_run = typical("/dev/stdin");
        pipe_run.input.reset();
        pipe_run.stdin_bytes = input;
        const Result result = e2e::run(from_pipe, pipe_run);
        expect_clean(result);
        EXPECT_EQ(result.ending(), "exit 0");
        EXPECT_EQ(summary_of(result.stdout_bytes), summary_of(expected.stdout_bytes));
        ASSERT_TRUE(result.out.has_value());
        EXPECT_TRUE(*result.out == *expected.out) << "the outputs differ";
        EXPECT_EQ(result.listing, std::vector<std::string>{std::string(e2e::output_name)});
    }
}

} // namespace
