// Faults that the walk over single calls cannot make, each aimed at a rule:
// - of two failures in one run, the one nearer the start of the file is
//   reported, whichever struck first, and a write of the run's last bytes
//   that fails after a read failed is that nearer one;
// - space set aside in part by a request that then failed is given back at
//   the commit;
// - the write-back started behind the writer (which outputs smaller than
//   its step never reach) fails the run as a failed write, and a system
//   without it only goes without;
// - an interrupt that comes while the cleanup is held stops the change it
//   was held for: the old tirvokal.out stays and no temporary file is left;
// - a signal right after any call of the run, the temporary file's naming
//   among them, leaves no temporary file and the old tirvokal.out, or the new
//   one whole once the rename is made; one at the opening of any file ends a
//   run with the banner and the echo already shown;
// - the program as it ships takes the user's TIRVOKAL_THREADS and none of
//   the tests' own settings.
#include "fault_run.h"
#include "files.h"
#include "models.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view input_name = "input.txt";
constexpr std::string_view output_name = "tirvokal.out";
constexpr std::string_view old_output = "the output of an earlier run\r\n";

using faults::text_input;

std::string output_line(std::string_view error) {
    return "The output file tirvokal.out can't be written: " + std::string(error) + ". STOP.\r\n";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class FaultCase : public ::testing::Test {
protected:
    // A run of `program` on `input` with these settings, in a directory that
    // holds the input and an earlier tirvokal.out.
    faults::Outcome run(const std::string& input, std::vector<std::string> environment,
                        const std::vector<std::string>& parameters = {"x", "=", "L", "R"},
                        const std::string& program = TIRVOKAL_PROGRAM,
                        unsigned long long file_size_limit = 0) {
        fs::remove_all(work_);
        fs::create_directory(work_);
        support::write_file(work_ / input_name, input);
        support::write_file(work_ / output_name, old_output, 0640);
        faults::Run run{program, TIRVOKAL_FAULT_LIBRARY,    work_,
                        root_,   {std::string(input_name)}, std::move(environment)};
        run.arguments.insert(run.arguments.end(), parameters.begin(), parameters.end());
        run.file_size_limit = file_size_limit;
        return faults::run(run);
    }

    // SIGTERM right after each `call` of a run of `input` in turn (each call
    // of every kind where `call` is empty), with an unnamed and then a named
    // temporary file. The clean run comes first, for `clean_checks`; then each
    // run the signal ended, for `checks`, with the kind of call and which one
    // of them it was. A failed assertion in either ends the whole walk.
    void
    signal_after_each(const std::string& input, const std::string& call,
                      const std::function<void(const faults::Outcome& clean, bool named)>& clean_checks,
                      const std::function<void(const faults::Outcome& got, const faults::Outcome& clean,
                                               const std::string& kind, unsigned long long nth)>& checks);

    std::string output() const { return support::read_file(work_ / output_name).value_or(""); }
    std::vector<std::string> names() const { return directory_.names("work"); }

    const support::TemporaryDirectory directory_{"tirvokal-fault-cases"};
    const fs::path root_ = directory_.path();
    const fs::path work_ = root_ / "work";
    const std::vector<std::string> both_files = {std::string(input_name), std::string(output_name)};
};

// Blocks of 64 KiB, three workers.
const std::vector<std::string> pipelined = {"TIRVOKAL_TEST_WORKERS=3", "TIRVOKAL_TEST_BLOCK=65536"};

std::vector<std::string> with(std::vector<std::string> environment, const std::vector<std::string>& more) {
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

void FaultCase::signal_after_each(
    const std::string& input, const std::string& call,
    const std::function<void(const faults::Outcome& clean, bool named)>& clean_checks,
    const std::function<void(const faults::Outcome& got, const faults::Outcome& clean,
                             const std::string& kind, unsigned long long nth)>& checks) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named temporary file" : "an unnamed temporary file");
        std::vector<std::string> environment;
        if (named) {
            environment.emplace_back("TIRVOKAL_FAULT_NO_TMPFILE=1");
        }
        const faults::Outcome clean = run(input, environment);
        ASSERT_EQ(clean.status, 0) << clean.out;
        clean_checks(clean, named);
        if (HasFatalFailure()) {
            return;
        }
        for (const auto& [kind, count] : clean.calls) {
            if (!call.empty() && kind != call) {
                continue;
            }
            for (unsigned long long nth = 1; nth <= count; ++nth) {
                SCOPED_TRACE(kind + " #" + std::to_string(nth));
                const faults::Outcome got =
                    run(input, with(environment, {"TIRVOKAL_FAULT_CALL=" + kind,
                                                  "TIRVOKAL_FAULT_NTH=" + std::to_string(nth),
                                                  "TIRVOKAL_FAULT_MODE=signal"}));
                checks(got, clean, kind, nth);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// The read of the second block fails first; the write of the first block,
// held until then, fails after it. The write's block is the nearer one.
TEST_F(FaultCase, OfTwoFailuresTheOneNearerTheStartOfTheFileIsReported) {
    const faults::Outcome got = run(
        text_input(30000, 70), with(pipelined, {"TIRVOKAL_FAULT_CALL=read", "TIRVOKAL_FAULT_NTH=2",
                                                "TIRVOKAL_FAULT_ERRNO=EIO", "TIRVOKAL_FAULT_CALL2=write",
                                                "TIRVOKAL_FAULT_NTH2=1", "TIRVOKAL_FAULT_ERRNO2=ENOSPC"}));
    ASSERT_EQ(got.faulted_call, "read");
    ASSERT_EQ(got.second_call, "write") << "the first block's write came after the run had stopped";
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(ends_with(got.out, output_line(std::strerror(ENOSPC)))) << got.out;
    EXPECT_EQ(output(), old_output);
    EXPECT_EQ(names(), both_files);
}

// The first block's write fails: that failure stays the run's, and the
// reading stops with it instead of going on to the end of the file.
TEST_F(FaultCase, TheFirstFailureInTheFileStopsTheReading) {
    const std::string input = text_input(30000, 70);
    const faults::Outcome clean = run(input, pipelined);
    ASSERT_EQ(clean.status, 0) << clean.out;
    const unsigned long long reads = clean.calls.at("read");
    ASSERT_GT(reads, 20U) << "too few blocks to tell";
    const faults::Outcome got =
        run(input, with(pipelined, {"TIRVOKAL_FAULT_CALL=write", "TIRVOKAL_FAULT_NTH=1",
                                    "TIRVOKAL_FAULT_ERRNO=ENOSPC"}));
    ASSERT_EQ(got.faulted_call, "write");
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(ends_with(got.out, output_line(std::strerror(ENOSPC)))) << got.out;
    // The blocks the workers had in hand, and no more.
    EXPECT_LT(got.calls.at("read"), reads / 2);
}

// Short lines, then two lines of 3 MiB each, longer than a block: each is
// read to its end, then read again at its offsets and rewritten into the
// output's buffer, where the first one's end still waits when the second's
// first read at its offsets fails. The run's last write then carries the
// first line's end, and the file-size limit makes it fail: a failure in
// front of the read's, and the one to report.
TEST_F(FaultCase, AFailedWriteOfTheRunsLastBytesIsReportedOverAnEarlierFailedRead) {
    std::string line(std::size_t{3} << 20, '.');
    line[line.size() / 2] = 'x';
    const std::string first = text_input(20, 40) + "\n" + line + "\r\n";
    model::Counters counters;
    const std::size_t through_first = model::output_of(first, "x", "=", "L", "R", counters).size();

    // The reads at the first long line's offsets, from a run of it alone.
    const faults::Outcome alone = run(first, pipelined);
    ASSERT_EQ(alone.status, 0) << alone.out;
    const unsigned long long first_line_reads = alone.calls.at("pread");

    const faults::Outcome got =
        run(first + line + "\r\n",
            with(pipelined,
                 {"TIRVOKAL_FAULT_CALL=pread", "TIRVOKAL_FAULT_NTH=" + std::to_string(first_line_reads + 1)}),
            {"x", "=", "L", "R"}, TIRVOKAL_PROGRAM, through_first - 1);
    ASSERT_EQ(got.faulted_call, "pread");
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(ends_with(got.out, output_line(std::strerror(EFBIG)))) << got.out;
    EXPECT_EQ(output(), old_output);
    EXPECT_EQ(names(), both_files);
}

// A request for space that sets half of it aside and then fails (a disk that
// filled up on the way) fails nothing, and the space behind the output's end
// goes back to the disk at the commit.
TEST_F(FaultCase, SpaceSetAsideByAFailedRequestIsGivenBack) {
    // Long lines that shrink to "=": 4 MiB in, a few KiB out.
    std::string input;
    for (int i = 0; i < 4096; ++i) {
        input += std::string(1023, 'x') + "=\n";
    }
    {
        support::write_file(root_ / "probe", "");
        const int fd = ::open((root_ / "probe").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const bool can = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
        ::close(fd);
        if (!can) {
            GTEST_SKIP() << "this file system sets no space aside: " << std::strerror(errno);
        }
    }
    const faults::Outcome got =
        run(input,
            {"TIRVOKAL_FAULT_CALL=fallocate", "TIRVOKAL_FAULT_MODE=partial", "TIRVOKAL_FAULT_ERRNO=ENOSPC"},
            {"x", "=", "''", "''"});
    ASSERT_EQ(got.faulted_call, "fallocate");
    ASSERT_EQ(got.status, 0) << got.out;
    model::Counters counters;
    const std::string expected = model::output_of(input, "x", "=", "", "", counters);
    EXPECT_EQ(output(), expected);
    struct stat info {};
    ASSERT_EQ(::stat((work_ / output_name).c_str(), &info), 0);
    // The file's blocks hold its bytes, rounded up to a few blocks at most.
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, std::uint64_t{expected.size()} + (64 << 10))
        << "half of 4 MiB set aside and kept";
}

// An output of several write-back steps over an old one: a failed start of
// the write-back is a failed write, the old file kept, whichever step it
// strikes; a system that has no such request (ENOSYS) writes as before.
TEST_F(FaultCase, AFailedWriteBackIsAFailedWriteAndAMissingOneNone) {
    const std::string input = text_input(300000, 70); // about 20 MiB out
    model::Counters counters;
    const std::string expected = model::output_of(input, "x", "=", "L", "R", counters);
    const faults::Outcome clean = run(input, {});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const unsigned long long steps =
        clean.calls.count("sync_file_range") ? clean.calls.at("sync_file_range") : 0;
    ASSERT_GE(steps, 2U) << "the write-back was never started";
    struct Case {
        unsigned long long nth;
        const char* error;
        bool fails;
    };
    for (const Case& c : {Case{1, "EIO", true}, Case{steps, "ENOSPC", true}, Case{1, "38", false}}) {
        SCOPED_TRACE(std::to_string(c.nth) + " " + c.error);
        const faults::Outcome got =
            run(input, {"TIRVOKAL_FAULT_CALL=sync_file_range", "TIRVOKAL_FAULT_NTH=" + std::to_string(c.nth),
                        std::string("TIRVOKAL_FAULT_ERRNO=") + c.error});
        ASSERT_EQ(got.faulted_call, "sync_file_range");
        EXPECT_EQ(names(), both_files);
        if (c.fails) {
            EXPECT_EQ(got.status, 1);
            EXPECT_TRUE(
                ends_with(got.out, output_line(std::strerror(std::string(c.error) == "EIO" ? EIO : ENOSPC))))
                << got.out;
            EXPECT_EQ(output(), old_output);
        } else {
            EXPECT_EQ(got.status, 0) << got.out;
            EXPECT_EQ(got.calls.at("sync_file_range"), 1U) << "asked again after the system said it has none";
            EXPECT_EQ(output(), expected);
        }
    }
}

// Every time the cleanup is held (the temporary file named, renamed over the
// output), SIGTERM comes right after the hold began: the process ends by
// it, with the old output kept and no temporary file left.
TEST_F(FaultCase, AnInterruptWhileTheCleanupIsHeldStopsTheRunBeforeItsCommit) {
    signal_after_each(
        text_input(300, 40), "hold",
        [](const faults::Outcome& clean, bool) {
            ASSERT_GE(clean.calls.count("hold"), 1U) << "no hold seen: is the fault library interposed?";
            EXPECT_EQ(clean.calls.at("hold"), 2U) << "a name given, a name renamed";
        },
        [&](const faults::Outcome& got, const faults::Outcome&, const std::string&, unsigned long long) {
            // Ended by the signal, so the library wrote no report.
            EXPECT_EQ(got.status, 1000 + SIGTERM) << got.out;
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(output(), old_output) << "the run was stopped before its commit";
            EXPECT_EQ(names(), both_files) << "a temporary file was left";
        });
}

// SIGTERM right after each file the run opens (the input, the temporary
// file, its directory), before any handler is in place: the process ends by
// it with the banner and the echo on standard output, as they go out before
// any file is touched, and nothing else changed.
TEST_F(FaultCase, ASignalAtTheOpeningOfAnyFileLeavesTheBannerAndTheEchoShown) {
    std::string opening;
    signal_after_each(
        text_input(300, 40), "open",
        [&](const faults::Outcome& clean, bool) {
            ASSERT_GE(clean.calls.count("open"), 1U) << "no open seen: is the fault library interposed?";
            opening = clean.out.substr(0, clean.out.find("Lines total:"));
            ASSERT_TRUE(ends_with(opening, "After:  'R'\r\n")) << clean.out;
        },
        [&](const faults::Outcome& got, const faults::Outcome&, const std::string&, unsigned long long) {
            EXPECT_EQ(got.status, 1000 + SIGTERM) << got.out;
            EXPECT_EQ(got.out, opening);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(output(), old_output);
            EXPECT_EQ(names(), both_files) << "a temporary file was left";
        });
}

// SIGTERM right after each call of a run, every call of every kind in turn
// (the temporary file opened or named, its mode, owner and bytes, its close,
// the rename): the process ends by it, no temporary file is left, and
// tirvokal.out is the old one, or the new one whole once the rename is made.
TEST_F(FaultCase, ASignalRightAfterAnyCallLeavesTheOldOutputOrTheNewOneAndNoTemporaryFile) {
    const std::string input = text_input(300, 40);
    model::Counters counters;
    const std::string new_output = model::output_of(input, "x", "=", "L", "R", counters);
    signal_after_each(
        input, "",
        [](const faults::Outcome& clean, bool named) {
            ASSERT_EQ(clean.calls.count(named ? "open" : "linkat"), 1U)
                << "no call that names the temporary file";
        },
        [&](const faults::Outcome& got, const faults::Outcome& clean, const std::string& kind,
            unsigned long long nth) {
            EXPECT_EQ(got.status, 1000 + SIGTERM) << got.out;
            EXPECT_EQ(names(), both_files) << "a temporary file was left";
            const std::string now = output();
            // The directory's sync and its close, the run's last, come after
            // the rename (a process ended by the signal leaves no report to
            // tell the directory's close by its path).
            const bool renamed = kind == "fsync" || (kind == "close" && nth == clean.calls.at(kind) &&
                                                     clean.calls.count("opendir") == 1);
            if (kind == "rename" || renamed) {
                EXPECT_TRUE(now == new_output) << "the rename was made";
            } else if (kind == "console") {
                EXPECT_TRUE(now == old_output || now == new_output) << "tirvokal.out is neither";
            } else {
                EXPECT_EQ(now, old_output) << "the run was stopped before its commit";
            }
        });
}

// The program as it ships: TIRVOKAL_THREADS caps the threads that rewrite
// (the output's writer is one more); TIRVOKAL_TEST_WORKERS and
// TIRVOKAL_TEST_BLOCK change nothing, where the tests' build takes them.
TEST_F(FaultCase, TheShippedProgramTakesTheUsersThreadsAndNoneOfTheTestsSettings) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "one CPU: the program starts no workers whatever the setting";
    }
    const std::string input = text_input(100000, 80); // 8 MiB: many of the program's blocks
    model::Counters counters;
    const std::string expected = model::output_of(input, "x", "=", "L", "R", counters);
    const auto shipped = [&](std::vector<std::string> environment) {
        faults::Outcome got =
            run(input, std::move(environment), {"x", "=", "L", "R"}, TIRVOKAL_SHIPPED_PROGRAM);
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(output(), expected);
        return got;
    };
    const faults::Outcome machine = shipped({});
    ASSERT_GE(machine.calls.count("thread"), 1U) << "no thread seen: is the fault library interposed?";
    const unsigned long long threads = machine.calls.at("thread");
    EXPECT_GE(threads, 3U) << "two workers at least, and the writer";

    EXPECT_EQ(shipped({"TIRVOKAL_THREADS=1"}).calls["thread"], 1U) << "the writer alone";
    EXPECT_EQ(shipped({"TIRVOKAL_THREADS=2"}).calls["thread"], 3U) << "two workers and the writer";
    EXPECT_EQ(shipped({"TIRVOKAL_THREADS=many"}).calls["thread"], threads);
    EXPECT_EQ(shipped({"TIRVOKAL_TEST_WORKERS=0"}).calls["thread"], threads);
    const unsigned long long reads = machine.calls.at("read");
    EXPECT_EQ(shipped({"TIRVOKAL_TEST_BLOCK=65536"}).calls["read"], reads);
    // The tests' build takes both, so the counts above tell.
    faults::Outcome tests_build = run(input, {"TIRVOKAL_TEST_WORKERS=0", "TIRVOKAL_TEST_BLOCK=65536"});
    EXPECT_EQ(tests_build.calls["thread"], 1U);
    EXPECT_GT(tests_build.calls["read"], reads);
}

} // namespace
