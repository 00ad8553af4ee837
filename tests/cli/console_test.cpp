// The console: the exact bytes each print hands to standard output (captured
// by pointing fd 1 at a temporary file or a pipe), the printed form of
// numbers, and what a failed write does: the process goes on, the failure is
// remembered, the rest of that print is dropped and the next print is tried.
#include "cli/cli.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Byte for byte; a difference is shown by its offset and the bytes around it.
void expect_bytes(std::string_view got, std::string_view expected) {
    if (got == expected) {
        return;
    }
    std::size_t first = 0;
    while (first < got.size() && first < expected.size() && got[first] == expected[first]) {
        ++first;
    }
    const std::size_t from = first < 20 ? 0 : first - 20;
    ADD_FAILURE() << "got " << described(got) << "\nexpected " << described(expected)
                  << "\nfirst difference at " << first << ": got " << visible(got.substr(from, 40))
                  << ", expected " << visible(expected.substr(from, 40));
}

// An anonymous temporary file, removed when closed.
int temporary_file() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return -1;
    }
    const int fd = ::dup(::fileno(file));
    std::fclose(file);
    return fd;
}

std::string file_contents(int fd) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

struct Captured {
    std::string out;
    std::string err;
};

// Runs `prints` with fd 1 and fd 2 pointing at temporary files and gives back
// what each received; both are restored afterwards.
Captured captured(const std::function<void()>& prints) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = temporary_file();
    const int err = temporary_file();
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    if (out < 0 || err < 0 || saved_out < 0 || saved_err < 0) {
        ADD_FAILURE() << "no temporary file or descriptor: " << std::strerror(errno);
        return {};
    }
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    prints();
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    Captured result{file_contents(out), file_contents(err)};
    ::close(out);
    ::close(err);
    return result;
}

// Runs `body` in a child process and gives back its wait status. Failure
// tests run there because the console's failure flag is process-wide and
// stays set; the body answers through its exit status.
int status_of_child(const std::function<int()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

TEST(NumberForm, SignPositionThenDigits) {
    struct Case {
        std::int64_t value;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, " 0"},
        {1, " 1"},
        {12, " 12"},
        {10, " 10"},
        {100, " 100"},
        {1000000, " 1000000"},
        {-1, "-1"},
        {-7, "-7"},
        {-10, "-10"},
        {std::numeric_limits<std::int32_t>::max(), " 2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::max(), " 9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        EXPECT_EQ(tirvokal::cli::number_form(c.value), c.expected);
    }
}

TEST(Print, ExactBytesOnStandardOutput) {
    const std::string all_bytes = [] {
        std::string bytes;
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
        return bytes;
    }();
    // Around the length up to which a line goes out in one write, and well beyond.
    const std::string line_4095 = patterned(4095);
    const std::string line_4096 = patterned(4096);
    const std::string line_4097 = patterned(4097);
    const std::string line_100k = patterned(100 * 1024);

    struct Case {
        std::string_view name;
        std::function<void()> prints;
        std::string expected;
    };
    const Case cases[] = {
        {"empty line", [] { tirvokal::cli::print_line(""); }, "\r\n"},
        {"empty piece", [] { tirvokal::cli::print_piece(""); }, ""},
        {"empty-line print", [] { tirvokal::cli::print_empty_line(); }, "\r\n"},
        {"line", [] { tirvokal::cli::print_line("abc"); }, "abc\r\n"},
        {"piece", [] { tirvokal::cli::print_piece("abc"); }, "abc"},
        {"summary line",
         [] {
             tirvokal::cli::print_piece("Lines total: ");
             tirvokal::cli::print_number(12);
         },
         "Lines total:  12\r\n"},
        {"zero", [] { tirvokal::cli::print_number(0); }, " 0\r\n"},
        {"negative", [] { tirvokal::cli::print_number(-7); }, "-7\r\n"},
        {"smallest 32-bit", [] { tirvokal::cli::print_number(std::numeric_limits<std::int32_t>::min()); },
         "-2147483648\r\n"},
        {"control bytes pass unchanged", [] { tirvokal::cli::print_line("\t\a\r\n\0x\r"sv); },
         "\t\a\r\n\0x\r\r\n"s},
        {"every byte value", [&] { tirvokal::cli::print_piece(all_bytes); }, all_bytes},
        {"pieces and lines follow each other",
         [] {
             tirvokal::cli::print_piece("a");
             tirvokal::cli::print_piece("");
             tirvokal::cli::print_piece("b");
             tirvokal::cli::print_line("c");
             tirvokal::cli::print_empty_line();
             tirvokal::cli::print_line("");
             tirvokal::cli::print_number(5);
         },
         "abc\r\n\r\n\r\n 5\r\n"},
        {"line of 4095 bytes", [&] { tirvokal::cli::print_line(line_4095); }, line_4095 + "\r\n"},
        {"line of 4096 bytes", [&] { tirvokal::cli::print_line(line_4096); }, line_4096 + "\r\n"},
        {"line of 4097 bytes", [&] { tirvokal::cli::print_line(line_4097); }, line_4097 + "\r\n"},
        {"line of 100 KB", [&] { tirvokal::cli::print_line(line_100k); }, line_100k + "\r\n"},
        {"piece of 100 KB", [&] { tirvokal::cli::print_piece(line_100k); }, line_100k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const Captured got = captured(c.prints);
        expect_bytes(got.out, c.expected);
        EXPECT_EQ(visible(got.err), visible(""));
    }
    EXPECT_FALSE(tirvokal::cli::console_failed());
}

// A pipe takes a long line in pieces, and signals that interrupt the writer
// make the system take fewer bytes than offered or none at all: the reader
// still receives every byte once, in order.
TEST(Print, LongLineIntoAPipeWhileSignalsInterrupt) {
    const std::string line = patterned(2 * 1024 * 1024);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);

    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    interrupting.sa_flags = 0; // no SA_RESTART: a blocked write returns early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &previous), 0);

    const pthread_t writer = ::pthread_self();
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            received.append(buffer, static_cast<std::size_t>(got));
            if (!done.load()) {
                ::pthread_kill(writer, SIGUSR1);
            }
        }
    });

    std::fflush(stdout);
    const int saved_out = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    tirvokal::cli::print_line(line);
    done.store(true);
    ::dup2(saved_out, STDOUT_FILENO); // closes the pipe's last write end
    ::close(saved_out);
    reader.join();
    ::close(ends[0]);

    // A signal still on its way is discarded before the handler goes.
    ::signal(SIGUSR1, SIG_IGN);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(received.size(), line.size() + 2);
    EXPECT_TRUE(received == line + "\r\n");
    EXPECT_FALSE(tirvokal::cli::console_failed());
}

// Each way a write to standard output can fail, in a child process: the child
// lives on through every later print and finds the failure remembered.
TEST(Print, FailedWritesDoNotEndTheProcess) {
    struct Case {
        std::string_view name;
        // Points fd 1 at something that refuses writes; false when not possible here.
        std::function<bool()> break_standard_output;
    };
    const Case cases[] = {
        {"fd 1 closed", [] { return ::close(STDOUT_FILENO) == 0; }},
        {"fd 1 opened for reading only",
         [] {
             int ends[2];
             return ::pipe(ends) == 0 && ::dup2(ends[0], STDOUT_FILENO) == STDOUT_FILENO;
         }},
        {"pipe whose reader has gone",
         [] {
             int ends[2];
             if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) {
                 return false;
             }
             ::close(ends[0]);
             ::close(ends[1]);
             return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
         }},
        {"full device",
         [] {
             const int full = ::open("/dev/full", O_WRONLY);
             return full >= 0 && ::dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const int status = status_of_child([&] {
            if (!c.break_standard_output()) {
                return 3;
            }
            if (tirvokal::cli::console_failed()) {
                return 4;
            }
            tirvokal::cli::print_line("first line");
            tirvokal::cli::print_piece("a piece");
            tirvokal::cli::print_empty_line();
            tirvokal::cli::print_number(-5);
            tirvokal::cli::print_line(patterned(100000));
            return tirvokal::cli::console_failed() ? 0 : 5;
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            continue; // this machine cannot make that failure
        }
        ASSERT_TRUE(WIFEXITED(status))
            << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "3: no failure set up, 4: failed before any write, 5: failure not seen";
    }
}

// Lifts the file-size limit from inside the signal that the refused write
// raises, so the write that failed is the only one refused: a print that went
// on after its failure would get its next bytes through.
void lift_file_size_limit(int) {
    const int saved_errno = errno;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    errno = saved_errno;
}

// A file-size limit lets the system take only some bytes of a print and then
// refuse the next write: what was taken stays, the rest of that print (its
// line end included) is dropped, and the next print goes out whole.
TEST(Print, RestOfAFailedPrintIsDropped) {
    struct Case {
        std::string_view name;
        std::size_t limit;
        std::string first;
        std::string_view next;
    };
    const Case cases[] = {
        {"short line", 3, "abcdef", "gh"},
        {"short line cut right before its line end", 6, "abcdef", "gh"},
        {"long line", 5000, patterned(100000), "gh"},
        {"long line cut right before its line end", 100000, patterned(100000), "gh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const int out = temporary_file();
        ASSERT_GE(out, 0);
        const int status = status_of_child([&] {
            struct rlimit limit {};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
                ::signal(SIGXFSZ, lift_file_size_limit) == SIG_ERR ||
                ::dup2(out, STDOUT_FILENO) != STDOUT_FILENO) {
                return 3;
            }
            limit.rlim_cur = c.limit;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 3;
            }
            if (tirvokal::cli::console_failed()) {
                return 4;
            }
            tirvokal::cli::print_line(c.first);
            const bool failed = tirvokal::cli::console_failed();
            tirvokal::cli::print_line(c.next);
            return failed ? 0 : 5;
        });
        ASSERT_TRUE(WIFEXITED(status))
            << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "3: no limit set up, 4: failed before any write, 5: failure not seen";
        const std::string expected = c.first.substr(0, c.limit) + std::string(c.next) + "\r\n";
        expect_bytes(file_contents(out), expected);
        ::close(out);
    }
}

// Writes that succeed leave the failure flag clear, also in a fresh process.
TEST(Print, SuccessfulWritesAreNoFailure) {
    const int out = temporary_file();
    ASSERT_GE(out, 0);
    const int status = status_of_child([&] {
        if (::dup2(out, STDOUT_FILENO) != STDOUT_FILENO) {
            return 3;
        }
        tirvokal::cli::print_line("line");
        tirvokal::cli::print_piece("");
        tirvokal::cli::print_line("");
        tirvokal::cli::print_number(0);
        return tirvokal::cli::console_failed() ? 5 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(visible(file_contents(out)), visible("line\r\n\r\n 0\r\n"));
    ::close(out);
}

} // namespace
