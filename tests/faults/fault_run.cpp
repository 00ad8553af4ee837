// One run of the program under the fault library: the child's environment
// and descriptors set up, the program started (as another user where asked),
// and what it left read back.
#include "fault_run.h"

#include "files.h"
#include "launch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace faults {
namespace {

namespace fs = std::filesystem;

// Serves as both the user id and the group id when the child gives up its privileges.
constexpr uid_t nobody = 65534;

// A file that can't be read counts as empty, so a child that stopped before writing its report
// gives an empty outcome rather than an error here.
std::string read_file(const fs::path& path) {
    return support::read_file(path).value_or("");
}

// Without a '=' the find gives npos and the whole text is the name.
std::string_view name_of(std::string_view variable) {
    return variable.substr(0, variable.find('='));
}

// The tests' environment without the library's settings and preloads, and
// without what `run` sets itself, then `run`'s.
std::vector<std::string> environment_of(const Run& run, const fs::path& report) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        bool replaced = text.starts_with("TIRVOKAL_FAULT_") || text.starts_with("LD_PRELOAD=");
        // Whole names are compared: an own "AB=1" drops an inherited "AB=2" but leaves "ABC=2"
        // alone.
        for (const std::string& own : run.environment) {
            replaced = replaced || name_of(own) == name_of(text);
        }
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    // Behind an emulator (qemu-user) the preload goes to the program's
    // environment alone (-E): the emulator must not load a library built
    // for the program's machine into itself.
    if (!launch::emulated()) {
        environment.push_back("LD_PRELOAD=" + run.library);
    }
    environment.push_back("TIRVOKAL_FAULT_REPORT=" + report.string());
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    return environment;
}

// The report is read word by word: "calls read 3" sets calls["read"] to 3, and a repeated call
// name keeps its last count. An unknown word is skipped, and the scan goes on with the next one.
void read_report(const fs::path& report, Outcome& outcome) {
    std::istringstream lines(read_file(report));
    std::string word;
    while (lines >> word) {
        if (word == "calls") {
            std::string call;
            unsigned long long count = 0;
            lines >> call >> count;
            outcome.calls[call] = count;
        } else if (word == "fault" || word == "second") {
            std::string& call = word == "fault" ? outcome.faulted_call : outcome.second_call;
            lines >> call;
            // Takes the one separator after the call, so that getline keeps the rest of the line
            // as the path, spaces included.
            lines.get();
            std::getline(lines, word == "fault" ? outcome.faulted_path : outcome.second_path);
        } else if (word == "create") {
            lines.get();
            outcome.created.emplace_back();
            std::getline(lines, outcome.created.back());
        }
    }
}

} // namespace

// Lines of x and =, CR LF and LF line ends mixed, the last line without LF.
std::string text_input(int lines, int width) {
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245 + 12345;
        std::string line = "line " + std::to_string(i) + ((seed >> 16) % 3 == 0 ? " x = x" : " = x x");
        line.resize(static_cast<std::size_t>(width), (seed >> 8) % 2 == 0 ? 'x' : '.');
        text += line;
        if (i + 1 < lines) {
            text += (seed >> 20) % 2 == 0 ? "\r\n" : "\n";
        }
    }
    return text;
}

Outcome run(const Run& run) {
    const fs::path report = run.scratch / "report" / "calls";
    const fs::path out = run.scratch / "stdout";
    const fs::path err = run.scratch / "stderr";
    fs::create_directories(report.parent_path());
    // A report left by an earlier run in the same scratch directory would otherwise be read as
    // this one's if the child never wrote its own.
    fs::remove(report);
    std::vector<std::string> environment = environment_of(run, report);
    // Holds pointers into the strings of `environment`, which must not change from here until the
    // execve.
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = launch::emulator();
    if (launch::emulated()) {
        arguments.insert(arguments.end(), {"-E", "LD_PRELOAD=" + run.library});
    }
    arguments.push_back(run.program);
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before the change of directory and of user: relative paths still mean the
        // parent's directory, and the other user needs no right to create these files.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(run.work.c_str()) != 0) {
            ::_exit(125);
        }
        // The limit outlives the execve and also covers standard output and error, which are
        // regular files here.
        if (run.file_size_limit != 0) {
            const struct rlimit limit = {run.file_size_limit, run.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(124);
            }
        }
        // The user id goes last, since after it the process could no longer change its groups.
        if (run.as_nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "could not run the program";
        return outcome;
    }
    // Exit status 1 stays 1, while an end by signal 9 gives 1009, beyond the 255 an exit status
    // can reach. The child's own setup failures show as 124 to 127.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    read_report(report, outcome);
    return outcome;
}

} // namespace faults
