// Runs the built program as a child process in a scratch directory and
// captures everything an end-to-end test looks at: the console bytes, the exit
// status or the killing signal, the bytes of tirvokal.out (or its absence) and
// what is left in the directory.
#pragma once

#ifndef _WIN32
#include "files.h"
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace e2e {

inline constexpr std::string_view output_name = "tirvokal.out";
inline constexpr std::string_view temporary_prefix = ".tirvokal.";

// The directory a run works in: a temporary directory of the tests (under
// the system's temporary directory, or under `base`), with what a test does
// to the files in it.
class Scratch {
public:
    Scratch();
    explicit Scratch(const std::filesystem::path& base);

#ifdef _WIN32
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const {
        return path_;
    }
    std::filesystem::path operator/(std::string_view name) const {
        return path_ / std::string(name);
    }
#else
    const std::filesystem::path& path() const {
        return directory_.path();
    }
    std::filesystem::path operator/(std::string_view name) const {
        return directory_ / name;
    }
#endif

    // Creates or replaces a file (and the directories it lies in) with these
    // bytes and exactly this mode, whatever the umask.
    void write(std::string_view name, std::string_view bytes, mode_t mode = 0644) const;
    // The bytes of a regular file, following symbolic links; nullopt when the
    // name is missing or is no regular file (a device is never read).
    std::optional<std::string> read(std::string_view name) const;
    void make_directory(std::string_view name, mode_t mode = 0755) const;
    void symlink(std::string_view name, std::string_view target) const;
    // chmod of a name in the scratch, or of the scratch itself for an empty name.
    void set_mode(std::string_view name, mode_t mode) const;
    // The names in a directory of the scratch (the scratch itself by default), sorted.
    std::vector<std::string> listing(std::string_view directory = {}) const;

private:
#ifdef _WIN32
    std::filesystem::path path_; // made and removed with the system's own calls
#else
    support::TemporaryDirectory directory_;
#endif
};

#ifndef _WIN32
// Whether a scratch directory can be made under `base` (a test of a place
// such as /dev/shm is skipped where it is missing or not writable).
bool scratch_possible_in(const std::filesystem::path& base);
#endif

enum class Stdout {
    pipe,        // captured
    closed,      // the child starts with descriptor 1 closed
    reader_gone, // a pipe whose reading end is closed before the child starts
    full,        // /dev/full: every write fails with "No space left on device"
};

// A user and group the child switches to before it runs the program.
struct Identity {
    std::uint32_t uid;
    std::uint32_t gid;
};

struct Invocation {
    std::vector<std::string> arguments;
    // On Windows, the arguments go into the command line as written, parted
    // by blanks, instead of each quoted: for the program's own splitting.
    bool verbatim_arguments = false;
    std::optional<std::string> input; // bytes of the input file, created before the run
    std::string input_name = "data.txt";
    std::optional<std::string> existing_out;      // a tirvokal.out with these bytes
    std::optional<std::string> existing_out_link; // or tirvokal.out as a link to this target
    std::function<void(const Scratch&)> prepare;  // more setup, after the above

    // Bytes for the child's standard input, through a pipe that closes
    // behind the last of them (POSIX runner); none: /dev/null.
    std::optional<std::string> stdin_bytes;
    Stdout stdout_kind = Stdout::pipe;
    // The child's standard error: this descriptor (a terminal, say) where
    // one is given, which the test reads itself; else a pipe, captured.
    int stderr_fd = -1;
    std::optional<mode_t> umask;
    std::optional<std::uint64_t> file_size_limit;     // RLIMIT_FSIZE in bytes
    std::optional<std::uint64_t> address_space_limit; // RLIMIT_AS in bytes
    std::optional<Identity> identity;
    // NAME=VALUE entries for the program's environment, over inherited ones
    // of the same name (behind an emulator, for the program alone).
    std::vector<std::string> environment;
    // The child is killed and the result marked timed out after this long.
    std::chrono::milliseconds timeout{10000};
    // Called about every millisecond while the child runs, e.g. to signal it.
    std::function<void(pid_t child, const Scratch&)> watch;
};

struct Result {
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool exited = false;
    int status = -1; // the exit status, when exited
    int signal = 0;  // the signal that ended the child, when not exited
    bool timed_out = false;
    std::string spawn_error;          // not empty when the child never reached the program
    std::optional<std::string> out;   // tirvokal.out after the run (Scratch::read)
    std::vector<std::string> listing; // the scratch directory after the run

    bool temporary_left() const;
    // How the child ended, for failure messages: "exit 0", "signal 2", ...
    std::string ending() const;
};

// Sets up the scratch as the invocation says, runs the program in it and
// collects the result. No shell is involved; the child's stdin is /dev/null
// unless the invocation feeds it, its signal dispositions and mask are the defaults whatever the test runner
// inherited.
Result run(const Scratch& scratch, const Invocation& invocation);

// The platform's part of run: starts the program in the scratch as the
// invocation says, waits for it and collects its console bytes and ending.
Result spawn(const Scratch& scratch, const Invocation& invocation);

// A name as listing() gives it back: itself on POSIX; on Windows, where the
// runner takes a name that is no UTF-8 as bytes of the ANSI code page, its
// UTF-8 form.
std::string listed_name(std::string_view name);

// The child's identity for a test that needs file permissions to count: a
// user without privileges when the tests run as root, none (the current user,
// who is bound by them anyway) otherwise.
std::optional<Identity> unprivileged();
bool running_as_root();

// The bytes in a readable form: CR, LF, TAB, NUL, backslash and every byte
// outside printable ASCII as escapes.
std::string escaped(std::string_view bytes);
// The two texts line by line (lines end after LF), escaped, with the lines that
// differ marked; empty when they are equal.
std::string difference(std::string_view expected, std::string_view actual);
// Success when the bytes are equal, else a failure that shows difference().
testing::AssertionResult same_bytes(std::string_view expected, std::string_view actual);
// The last console line without its CR LF.
std::string last_line(std::string_view console);

} // namespace e2e
