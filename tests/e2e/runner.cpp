// The child-process runner of the end-to-end tests: fork, set the child up
// (descriptors, directory, umask, identity, default signals), exec the built
// program (behind the build's emulator, if any), and collect its console
// bytes and what it left behind.
#include "runner.h"

#include "files.h"
#include "launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail_system(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// What the child reports through its report pipe when it cannot start the
// program: the step that failed and its errno.
enum ChildStep : int {
    step_stdin,
    step_stdout,
    step_stderr,
    step_directory,
    step_umask,
    step_limit,
    step_address_space,
    step_identity,
    step_exec
};

const char* step_name(int step) {
    switch (step) {
    case step_stdin:
        return "stdin";
    case step_stdout:
        return "stdout";
    case step_stderr:
        return "stderr";
    case step_directory:
        return "chdir";
    case step_umask:
        return "umask";
    case step_limit:
        return "file size limit";
    case step_address_space:
        return "address space limit";
    case step_identity:
        return "identity";
    case step_exec:
        return "exec";
    default:
        return "?";
    }
}

struct ChildPlan {
    int program_fd;
    char** argv;
    char** envp;
    const char* directory;
    int stdin_fd;
    Stdout stdout_kind;
    int stdout_fd; // the pipe's writing end, or -1
    int stderr_fd;
    int report_fd;
    bool set_umask;
    mode_t umask_value;
    bool set_file_size_limit;
    std::uint64_t file_size_limit;
    bool set_address_space_limit;
    std::uint64_t address_space_limit;
    bool set_identity;
    Identity identity;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_program(const ChildPlan& plan) {
    const auto fail = [&plan](int step) {
        const int report[2] = {step, errno};
        if (::write(plan.report_fd, report, sizeof report) < 0) {
            // Nothing more can be done; the parent sees status 127.
        }
        ::_exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        ::sigaction(signal_number, &default_action, nullptr);
    }
    // Descriptors the test process inherited stay out of the program; the
    // program's own descriptor stays open until the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::dup2(plan.stdin_fd, 0) < 0) {
        fail(step_stdin);
    }
    if (plan.stdout_kind == Stdout::closed) {
        ::close(1);
    } else if (plan.stdout_kind == Stdout::full) {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) {
            fail(step_stdout);
        }
    } else if (::dup2(plan.stdout_fd, 1) < 0) {
        fail(step_stdout);
    }
    if (::dup2(plan.stderr_fd, 2) < 0) {
        fail(step_stderr);
    }
    // The directory is entered before the identity changes, so the new user
    // needs no access to the path above it.
    if (::chdir(plan.directory) != 0) {
        fail(step_directory);
    }
    if (plan.set_umask) {
        ::umask(plan.umask_value);
    }
    if (plan.set_file_size_limit) {
        const struct rlimit limit {
            static_cast<rlim_t>(plan.file_size_limit), static_cast<rlim_t>(plan.file_size_limit)
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            fail(step_limit);
        }
    }
    if (plan.set_identity) {
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(plan.identity.gid, plan.identity.gid, plan.identity.gid) != 0 ||
            ::setresuid(plan.identity.uid, plan.identity.uid, plan.identity.uid) != 0) {
            fail(step_identity);
        }
    }
    // Last before the exec: the steps above must not be the ones to run short.
    // It binds the program from its first mapping on, the loader's included.
    if (plan.set_address_space_limit) {
        const struct rlimit limit {
            static_cast<rlim_t>(plan.address_space_limit), static_cast<rlim_t>(plan.address_space_limit)
        };
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            fail(step_address_space);
        }
    }
    // By descriptor, so the program need not be reachable by path for the new user.
    ::fexecve(plan.program_fd, plan.argv, plan.envp);
    fail(step_exec);
    ::_exit(127);
}

void close_if_open(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reads what is there; closes the descriptor at its end.
void drain(int& fd, std::string& into) {
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close_if_open(fd);
    }
}

} // namespace

Result spawn(const Scratch& scratch, const Invocation& invocation) {
    Result result;
    // Natively the program runs from a descriptor, which needs no path the
    // child's user can reach; an emulator opens the program by its path, so a
    // child without privileges gets a copy it can reach.
    std::vector<std::string> argument_storage = launch::emulator();
    // Behind an emulator the invocation's variables go to the program alone
    // (qemu-user's -E): a library preloaded for the program's machine must
    // not be loaded into the emulator.
    const bool through_emulator = launch::emulated();
    if (through_emulator) {
        for (const std::string& variable : invocation.environment) {
            argument_storage.insert(argument_storage.end(), {"-E", variable});
        }
    }
    if (through_emulator && invocation.identity) {
        const launch::SharedCopy copy = launch::shared_copy(TIRVOKAL_PROGRAM);
        if (copy.path.empty()) {
            result.spawn_error = copy.reason;
            return result;
        }
        argument_storage.push_back(copy.path);
    } else {
        argument_storage.emplace_back(TIRVOKAL_PROGRAM);
    }
    argument_storage.insert(argument_storage.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The invocation's variables first and in place of inherited ones of the
    // same name.
    const std::vector<std::string> no_variables;
    const std::vector<std::string>& set_here = through_emulator ? no_variables : invocation.environment;
    std::vector<std::string> environment_storage = set_here;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view inherited = *variable;
        const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
        if (std::none_of(set_here.begin(), set_here.end(),
                         [&](const std::string& set) { return set.starts_with(name); })) {
            environment_storage.emplace_back(inherited);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment_storage) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const std::string directory = scratch.path().string();

    const int program_fd = ::open(argument_storage.front().c_str(), O_RDONLY | O_CLOEXEC);
    if (program_fd < 0) {
        fail_system("open the program " + argument_storage.front());
    }
    int in_pipe[2] = {-1, -1};
    if (invocation.stdin_bytes.has_value() && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        fail_system("a pipe for the child's input");
    }
    const int stdin_fd = in_pipe[0] >= 0 ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};
    if (stdin_fd < 0 || (invocation.stdout_kind != Stdout::closed && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (invocation.stderr_fd < 0 && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
        ::pipe2(report_pipe, O_CLOEXEC) != 0) {
        fail_system("descriptors for the child");
    }
    const ChildPlan plan{program_fd,
                         argv.data(),
                         envp.data(),
                         directory.c_str(),
                         stdin_fd,
                         invocation.stdout_kind,
                         out_pipe[1],
                         invocation.stderr_fd >= 0 ? invocation.stderr_fd : err_pipe[1],
                         report_pipe[1],
                         invocation.umask.has_value(),
                         invocation.umask.value_or(0),
                         invocation.file_size_limit.has_value(),
                         invocation.file_size_limit.value_or(0),
                         invocation.address_space_limit.has_value(),
                         invocation.address_space_limit.value_or(0),
                         invocation.identity.has_value(),
                         invocation.identity.value_or(Identity{0, 0})};

    const pid_t child = ::fork();
    if (child < 0) {
        fail_system("fork");
    }
    if (child == 0) {
        become_program(plan);
    }
    ::close(program_fd);
    ::close(stdin_fd);
    // The input is fed while the child runs, as a pipe from another
    // process would; a child that stops reading ends the feeding (EPIPE).
    std::thread feeder;
    if (in_pipe[1] >= 0) {
        feeder = std::thread([fd = in_pipe[1], bytes = std::string_view(*invocation.stdin_bytes)] {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(written);
            }
            ::close(fd);
        });
    }
    close_if_open(out_pipe[1]);
    close_if_open(err_pipe[1]);
    close_if_open(report_pipe[1]);
    if (invocation.stdout_kind == Stdout::reader_gone) {
        close_if_open(out_pipe[0]);
    }

    // The report pipe closes at the exec; bytes in it mean the child failed before.
    int report[2] = {0, 0};
    ssize_t reported = 0;
    do {
        reported = ::read(report_pipe[0], report, sizeof report);
    } while (reported < 0 && errno == EINTR);
    ::close(report_pipe[0]);
    if (reported == static_cast<ssize_t>(sizeof report)) {
        result.spawn_error = std::string(step_name(report[0])) + ": " + std::strerror(report[1]);
    }

    const auto deadline = std::chrono::steady_clock::now() + invocation.timeout;
    int status = 0;
    for (;;) {
        pollfd polled[2];
        nfds_t count = 0;
        for (const int fd : {out_pipe[0], err_pipe[0]}) {
            if (fd >= 0) {
                polled[count] = pollfd{};
                polled[count].fd = fd;
                polled[count].events = POLLIN;
                ++count;
            }
        }
        const int wait_ms = invocation.watch ? 1 : 20;
        if (count > 0) {
            if (::poll(polled, count, wait_ms) > 0) {
                for (nfds_t i = 0; i < count; ++i) {
                    if (polled[i].revents == 0) {
                        continue;
                    }
                    if (polled[i].fd == out_pipe[0]) {
                        drain(out_pipe[0], result.stdout_bytes);
                    } else {
                        drain(err_pipe[0], result.stderr_bytes);
                    }
                }
            }
        } else {
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            if (ended == child) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
        if (invocation.watch) {
            invocation.watch(child, scratch);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.timed_out = true;
            break;
        }
    }
    close_if_open(out_pipe[0]);
    close_if_open(err_pipe[0]);
    if (feeder.joinable()) {
        feeder.join();
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

Scratch::Scratch() : Scratch(fs::temp_directory_path()) {}

Scratch::Scratch(const fs::path& base) : directory_("tirvokal-e2e", base) {}

bool scratch_possible_in(const fs::path& base) {
    try {
        const Scratch probe(base);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void Scratch::write(std::string_view name, std::string_view bytes, mode_t mode) const {
    const fs::path file = *this / name;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    support::write_file(file, bytes, mode);
}

std::optional<std::string> Scratch::read(std::string_view name) const {
    return support::read_file(*this / name);
}

void Scratch::make_directory(std::string_view name, mode_t mode) const {
    const fs::path directory = *this / name;
    if (::mkdir(directory.c_str(), 0700) != 0 || ::chmod(directory.c_str(), mode) != 0) {
        fail_system("make directory " + directory.string());
    }
}

void Scratch::symlink(std::string_view name, std::string_view target) const {
    const fs::path link = *this / name;
    if (::symlink(std::string(target).c_str(), link.c_str()) != 0) {
        fail_system("make link " + link.string());
    }
}

void Scratch::set_mode(std::string_view name, mode_t mode) const {
    const fs::path target = name.empty() ? path() : *this / name;
    if (::chmod(target.c_str(), mode) != 0) {
        fail_system("chmod " + target.string());
    }
}

std::vector<std::string> Scratch::listing(std::string_view directory) const {
    return directory_.names(directory);
}

std::string listed_name(std::string_view name) {
    return std::string(name);
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::optional<Identity> unprivileged() {
    if (!running_as_root()) {
        return std::nullopt;
    }
    return Identity{65534, 65534}; // nobody, nogroup
}

} // namespace e2e
