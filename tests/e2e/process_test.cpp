// The program in an unfriendly process environment: standard output closed
// or without a reader, a signal in the middle of a long run, and inputs that
// are no regular file and must not make the run hang.
#include "files.h"
#include "runner.h"
#include "typical_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using e2e::expect_clean;
using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;
using e2e::typical;
using e2e::typical_out;

// A console the program cannot write to leaves the rest of the run as it is.
void expect_complete_run_with(e2e::Stdout stdout_kind) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.stdout_kind = stdout_kind;
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_TRUE(e2e::same_bytes(typical_out, result.out.value_or("(none)")));
}

// With descriptor 1 closed the run still completes, and whatever file comes
// to hold that descriptor, no console text may end up in tirvokal.out.
TEST(Console, ClosedStdoutStillGivesACompleteRun) {
    expect_complete_run_with(e2e::Stdout::closed);
}

TEST(Console, StdoutWithoutReaderStillGivesACompleteRun) {
    expect_complete_run_with(e2e::Stdout::reader_gone);
}

TEST(Console, FullStdoutStillGivesACompleteRun) {
    expect_complete_run_with(e2e::Stdout::full);
}

// --help and --version have their console text as their whole product: when
// it cannot be written, they fail. A closed descriptor 1 is reopened on
// /dev/null, where every write succeeds, so the program must remember that
// it was closed.
TEST(Console, HelpAndVersionFailWhenTheirTextCannotBeWritten) {
    const std::pair<e2e::Stdout, const char*> consoles[] = {{e2e::Stdout::full, "/dev/full"},
                                                            {e2e::Stdout::closed, "closed"},
                                                            {e2e::Stdout::reader_gone, "no reader"}};
    for (const auto& [stdout_kind, console] : consoles) {
        for (const char* argument : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(argument) + ", stdout " + console);
            const Scratch scratch;
            Invocation invocation;
            invocation.arguments = {argument};
            invocation.stdout_kind = stdout_kind;
            const Result result = e2e::run(scratch, invocation);
            expect_clean(result);
            EXPECT_EQ(result.ending(), "exit 1");
            EXPECT_FALSE(result.out.has_value());
        }
    }
}

// A file-size limit makes a write fail with EFBIG instead of killing the
// process: the output line, status 1, the old tirvokal.out as it was.
TEST(Limits, FileSizeLimitGivesTheOutputLine) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.input = std::string(200000, 'x') + "\n";
    invocation.existing_out = "old\r\n";
    invocation.file_size_limit = 4096;
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The output file tirvokal.out can't be written: File too large. STOP.");
    EXPECT_TRUE(e2e::same_bytes("old\r\n", result.out.value_or("(none)")));
}

// A line longer than the block whose result fits the limit, where every
// occurrence as `after` would not: 2 MiB of x in front of its `find`, x = L
// RRRR, under a limit of 4 MiB gives 2 MiB of L (and no 8 MiB of R on the way).
TEST(Limits, FileSizeLimitAboveTheResultPassesALongLine) {
    const Scratch scratch;
    const std::size_t length = std::size_t{2} << 20;
    Invocation invocation;
    invocation.arguments = {"data.txt", "x", "=", "L", "RRRR"};
    invocation.input = std::string(length, 'x') + "=\n";
    invocation.file_size_limit = std::uint64_t{4096} * 1024;
    invocation.timeout = std::chrono::seconds(60);
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0") << e2e::last_line(result.stdout_bytes);
    const std::string expected = std::string(length, 'L') + "=\r\n";
    ASSERT_EQ(expected.size(), 2097155U);
    EXPECT_TRUE(result.out == expected)
        << "tirvokal.out has " << (result.out ? std::to_string(result.out->size()) : "no") << " bytes";
}

// A large input of many replacements, so the run lasts long enough to be hit.
void write_long_input(const Scratch& scratch, const std::string& name) {
    const std::string line = std::string(1023, 'x') + "\n";
    std::string block;
    for (int i = 0; i < 1024; ++i) {
        block += line;
    }
    std::string bytes;
    for (int megabyte = 0; megabyte < 32; ++megabyte) {
        bytes += block;
    }
    scratch.write(name, bytes);
}

// From /proc: the state letter of a process (R, S, T for stopped, Z for ended).
char process_state(pid_t pid) {
    const std::string stat = support::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// From /proc: whether the process has a handler for the signal.
bool catches(pid_t pid, int signal_number) {
    std::istringstream stream(support::read_file("/proc/" + std::to_string(pid) + "/status").value_or(""));
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with("SigCgt:")) {
            const std::uint64_t caught = std::stoull(line.substr(7), nullptr, 16);
            return ((caught >> (signal_number - 1)) & 1) != 0;
        }
    }
    return false;
}

bool temporary_present(const Scratch& scratch) {
    const auto names = scratch.listing();
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.starts_with(e2e::temporary_prefix); });
}

// Whether the process has a file open that has no name in the scratch: an
// unnamed temporary file (Linux shows it as "#inode (deleted)").
bool unnamed_file_open(pid_t pid, const Scratch& scratch) {
    const std::string prefix = scratch.path().string() + "/#";
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The program under the fault library, which makes the file system refuse
// unnamed files: the temporary file has a name from the start.
std::vector<std::string> without_unnamed_files() {
    return {"LD_PRELOAD=" TIRVOKAL_FAULT_LIBRARY, "TIRVOKAL_FAULT_NO_TMPFILE=1"};
}

class Interrupted : public testing::TestWithParam<int> {};

// However fast the run, the signal must land inside it: once the temporary
// file is there the child is stopped, and the signal is sent only while it is
// stopped with its temporary file present and its handler set; it arrives as
// the child goes on.
TEST_P(Interrupted, RunRemovesItsTemporaryFileAndEndsBySignal) {
    const int signal_number = GetParam();
    const Scratch scratch;
    Invocation invocation;
    // Every x removed: millions of replacements, little output.
    invocation.arguments = {"long.txt", "x", "=", "''", "''"};
    invocation.existing_out = "old\r\n";
    invocation.prepare = [](const Scratch& s) { write_long_input(s, "long.txt"); };
    invocation.environment = without_unnamed_files();
    bool stopping = false;
    bool sent = false;
    bool seen_without_handler = false;
    invocation.watch = [&](pid_t child, const Scratch& s) {
        if (sent) {
            return;
        }
        if (!stopping) {
            if (temporary_present(s)) {
                ::kill(child, SIGSTOP);
                stopping = true;
            }
            return;
        }
        if (process_state(child) != 'T') {
            return; // not stopped yet, or already ended
        }
        if (temporary_present(s) && catches(child, signal_number)) {
            ::kill(child, signal_number);
            sent = true;
        } else {
            // Too early for the handler (or too late): look again.
            seen_without_handler = seen_without_handler || temporary_present(s);
            stopping = false;
        }
        ::kill(child, SIGCONT);
    };
    const Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(sent) << (seen_without_handler
                              ? "the temporary file was there, but never a handler for the signal"
                              : "the run ended before the signal")
                      << "; the child: " << result.ending();
    expect_clean(result);
    EXPECT_EQ(result.ending(), "signal " + std::to_string(signal_number));
    EXPECT_EQ(result.out, "old\r\n");
    EXPECT_EQ(result.listing, (std::vector<std::string>{"long.txt", "tirvokal.out"}));
}

class Killed : public testing::TestWithParam<const char*> {};

// A kill that no handler sees, in the middle of the run: the unnamed
// temporary file goes with the process, and the old output stays; on the
// usual file system and on a memory one.
TEST_P(Killed, RunLeavesNoTemporaryFile) {
    const std::string base = GetParam();
    if (!base.empty() && !e2e::scratch_possible_in(base)) {
        GTEST_SKIP() << "no writable " << base;
    }
    const Scratch scratch = base.empty() ? Scratch() : Scratch(base);
    Invocation invocation;
    invocation.arguments = {"long.txt", "x", "=", "''", "''"};
    invocation.existing_out = "old\r\n";
    invocation.prepare = [](const Scratch& s) { write_long_input(s, "long.txt"); };
    bool killed = false;
    bool named = false;
    invocation.watch = [&](pid_t child, const Scratch& s) {
        named = named || temporary_present(s);
        if (!killed && unnamed_file_open(child, s)) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    };
    const Result result = e2e::run(scratch, invocation);
    if (!killed && named) {
        GTEST_SKIP() << "this file system has no unnamed files";
    }
    ASSERT_TRUE(killed) << "the run ended before the kill; the child: " << result.ending();
    expect_clean(result);
    EXPECT_EQ(result.ending(), "signal " + std::to_string(SIGKILL));
    EXPECT_EQ(result.out, "old\r\n");
    EXPECT_EQ(result.listing, (std::vector<std::string>{"long.txt", "tirvokal.out"}));
}

INSTANTIATE_TEST_SUITE_P(Kill, Killed, testing::Values("", "/dev/shm"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(*param.param == '\0' ? "usual" : "dev_shm");
                         });

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGINT    ? "INT"
                                                : param.param == SIGTERM ? "TERM"
                                                                         : "HUP");
                         });

// A file under /proc is a regular file of size 0, whatever it reads as: the
// size at open decides, as for every regular file (FIFOs, pipes and devices,
// which have no size, are read to their end: stream_input_test.cpp).
TEST(Inputs, RegularFileOfSizeZeroIsAMissingInputWhateverItReadsAs) {
    const Scratch scratch;
    Invocation invocation;
    invocation.arguments = {"/proc/self/status", "x", "=", "L", "R"};
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The input file /proc/self/status doesn't exist or is empty. STOP.");
    EXPECT_FALSE(result.out);
}

} // namespace
