// The fault walk: the program is run once cleanly under the fault library to
// count its file calls, then once for every one of those calls with that call
// failing (EIO, ENOSPC, EDQUOT, EACCES, EINTR where a call can be interrupted)
// or moving only half its bytes. Each run must either complete with the right
// output, where the fault is retried or ignored by design, or stop with status
// 1 and its one line; either way the old tirvokal.out stays as it was until a
// completed run replaces it, no temporary file is left, the input is not
// touched and nothing reaches standard error.
#include "fault_run.h"
#include "files.h"
#include "launch.h"
#include "models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view input_name = "input.txt";
constexpr std::string_view output_name = "tirvokal.out";
constexpr std::string_view old_output = "the output of an earlier run\r\nkept until a run completes\r\n";
const std::vector<std::string> parameters = {std::string(input_name), "x", "=", "L", "R"};
constexpr uid_t nobody = 65534;

// The bytes of a file the run left, or none where it left no file.
std::string read_file(const fs::path& path) {
    return support::read_file(path).value_or("");
}

using faults::text_input;

// Short lines around one line of 3 MiB, longer than the reader's block: the
// long line is read again at its offsets (pread) after the reads find its end.
// It holds a few occurrences only, as the model rebuilds the line at each.
std::string long_line_input() {
    std::string line(std::size_t{3} << 20, '.');
    for (const std::size_t at : {std::size_t{10}, line.size() / 3, line.size() / 2, line.size() - 10}) {
        line[at] = 'x';
    }
    line[line.size() / 2 - 1] = '=';
    return text_input(20, 40) + "\n" + line + "\r\n" + text_input(20, 40);
}

// The same as UTF-16LE behind its mark (the text is ASCII: each byte a unit):
// the mark is read where it stands, the units by the unit source, and the
// output is encoded. (A long line of it would be kept in an unnamed scratch
// file, whose calls the walk cannot tell from the temporary file's by their
// path.)
std::string utf16_of(std::string_view text) {
    std::string units = "\xFF\xFE";
    for (const char byte : text) {
        units += byte;
        units += '\0';
    }
    return units;
}

struct Scenario {
    const char* name;
    std::string input;
    bool existing_output;
    // The directory refuses new files to the unprivileged user who runs the
    // program, so tirvokal.out (theirs) is written in place.
    bool in_place;
    // The file system refuses unnamed files: the temporary file has a name
    // from the start.
    bool named = false;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

struct Fault {
    std::string call;
    unsigned long long nth;
    std::string error; // errno name, or "short"
};

using faults::Outcome;

class Walk : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        work_ = root_ / "work";
        fs::create_directory(work_);
        fs::create_directory(root_ / "report");
        if (GetParam().in_place) {
            if (::geteuid() != 0) {
                GTEST_SKIP() << "the in-place case needs root, to run the program as another user";
            }
            // The other user cannot be assumed to reach the build tree.
            for (const auto& [built, copy] :
                 {std::pair{TIRVOKAL_PROGRAM, &program_}, std::pair{TIRVOKAL_FAULT_LIBRARY, &library_}}) {
                const launch::SharedCopy shared = launch::shared_copy(built);
                if (shared.path.empty()) {
                    GTEST_SKIP() << "the in-place case runs the program as another user: " << shared.reason;
                }
                *copy = shared.path;
            }
            // The other user must reach the directory and write the report.
            ::chmod(root_.c_str(), 0755);
            ::chmod(work_.c_str(), 0555);
            ::chmod((root_ / "report").c_str(), 0777);
        }
    }

    // The directory as each run finds it: the input, and the old output when
    // the scenario has one.
    void reset() {
        for (const std::string& name : directory_.names("work")) {
            fs::remove(work_ / name);
        }
        support::write_file(work_ / input_name, GetParam().input);
        if (GetParam().existing_output) {
            support::write_file(work_ / output_name, old_output, 0640);
            // An attribute to carry over, where the file system has them, so
            // that its reading and setting are walked too.
            (void)::setxattr((work_ / output_name).c_str(), "user.walk", "kept", 4, 0);
            if (GetParam().in_place) {
                ASSERT_EQ(::chown((work_ / output_name).c_str(), nobody, nobody), 0);
            }
        }
    }

    Outcome run(const std::optional<Fault>& fault) {
        reset();
        faults::Run run{program_, library_, work_, root_, parameters, {}, GetParam().in_place};
        if (GetParam().named) {
            run.environment.emplace_back("TIRVOKAL_FAULT_NO_TMPFILE=1");
        }
        if (fault) {
            run.environment.push_back("TIRVOKAL_FAULT_CALL=" + fault->call);
            run.environment.push_back("TIRVOKAL_FAULT_NTH=" + std::to_string(fault->nth));
            if (fault->error == "short") {
                run.environment.emplace_back("TIRVOKAL_FAULT_MODE=short");
                run.environment.emplace_back("TIRVOKAL_FAULT_TIMES=0"); // every later call too
            } else {
                run.environment.push_back("TIRVOKAL_FAULT_ERRNO=" + fault->error);
            }
        }
        return faults::run(run);
    }

    const support::TemporaryDirectory directory_{"tirvokal-faults"};
    const fs::path root_ = directory_.path();
    fs::path work_;
    std::string program_ = TIRVOKAL_PROGRAM;
    std::string library_ = TIRVOKAL_FAULT_LIBRARY;
};

bool interruptible(const std::string& call) {
    return call == "open" || call == "read" || call == "pread" || call == "write" || call == "close" ||
           call == "ftruncate" || call == "fallocate" || call == "console";
}

std::string reason(const std::string& error) {
    static const std::map<std::string, int> values = {
        {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}, {"EINTR", EINTR}};
    return std::strerror(values.at(error));
}

// What the program must do about one fault: the console line that ends a
// failed run, or nothing for a run that must complete.
std::optional<std::string> expected_failure_line(const Fault& fault, const Outcome& outcome,
                                                 const Scenario& scenario) {
    const std::string& call = outcome.faulted_call;
    const bool on_input = outcome.faulted_path == input_name;
    // Retried: an interrupted call, and a read or write that moved part of its bytes.
    if (fault.error == "short" || fault.error == "EINTR") {
        return std::nullopt;
    }
    // Ignored by design: the console (its failures never end a run), the
    // owner of the new file (only root may give a file away), closing the
    // input (nothing of it can be lost), and the space set aside for the
    // output (the writes allocate their own without it).
    if (call == "console" || call == "fchown" || (call == "close" && on_input) || call == "fallocate") {
        return std::nullopt;
    }
    // Nor do the old output's extended attributes (carried where they can
    // be), the close of the directory whose sync has answered, or a
    // directory that cannot be read (EACCES), which is not synced: its
    // rename comes with the file system's next commit.
    if (call == "listxattr" || call == "getxattr" || call == "fsetxattr" ||
        (call == "close" && outcome.faulted_path.ends_with('/')) ||
        (call == "opendir" && fault.error == "EACCES")) {
        return std::nullopt;
    }
    // An unnamed temporary file refused, or the way to name it: the named
    // temporary file serves instead.
    if ((call == "open" && outcome.faulted_path == ".") ||
        (call == "stat" && outcome.faulted_path.starts_with("/proc/self/fd/"))) {
        return std::nullopt;
    }
    // A directory that refuses the temporary file: tirvokal.out is written in place.
    const bool temporary = outcome.faulted_path.starts_with(".tirvokal.");
    if (call == "open" && temporary && fault.error == "EACCES" && scenario.existing_output) {
        return std::nullopt;
    }
    if (on_input && (call == "open" || call == "fstat")) {
        return "The input file " + std::string(input_name) + " doesn't exist or is empty. STOP.";
    }
    if (on_input) {
        return "The input file " + std::string(input_name) + " can't be read: " + reason(fault.error) +
               ". STOP.";
    }
    return "The output file tirvokal.out can't be written: " + reason(fault.error) + ". STOP.";
}

// The console up to and including the echo of the five parameters.
std::string echo_part(const std::string& console) {
    std::size_t at = 0;
    for (int line = 0; line < 8 && at != std::string::npos; ++line) {
        at = console.find("\r\n", at);
        at = at == std::string::npos ? at : at + 2;
    }
    return at == std::string::npos ? console : console.substr(0, at);
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& scenario) {
    return scenario.param.name;
}

TEST_P(Walk, EveryFileCallFailsCleanly) {
    const Scenario& scenario = GetParam();
    model::Counters counters;
    const bool utf16 = scenario.input.starts_with("\xFF\xFE");
    const std::string expected_output =
        utf16 ? model::units_output_of(scenario.input, u"x", u"=", u"L", u"R", counters)
              : model::output_of(scenario.input, parameters[1], parameters[2], parameters[3], parameters[4],
                                 counters);

    const Outcome clean = run({});
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    ASSERT_EQ(clean.err, "");
    ASSERT_EQ(read_file(work_ / output_name), expected_output);
    const std::string clean_console = clean.out;
    // Guards against a walk that sees nothing: the program's calls must reach the library.
    for (const char* call : {"open", "fstat", "read", "write", "close", "console"}) {
        ASSERT_GT(clean.calls.count(call), 0u) << call << " not seen: is the fault library interposed?";
    }
    if (!scenario.in_place) {
        ASSERT_EQ(clean.calls.at("rename"), 1u);
        // Private from birth, either way.
        const std::string created = scenario.named ? "600 named .tirvokal." : "600 unnamed .";
        ASSERT_EQ(clean.created.size(), 1u);
        EXPECT_TRUE(clean.created[0].starts_with(created)) << clean.created[0];
    }

    int runs = 0;
    for (const auto& [call, count] : clean.calls) {
        // Not file calls: threads and the cleanup's holds have tests of their own.
        if (call == "thread" || call == "hold") {
            continue;
        }
        std::vector<std::string> errors = {"EIO", "ENOSPC", "EDQUOT", "EACCES"};
        if (interruptible(call)) {
            errors.push_back("EINTR");
        }
        if (call == "read" || call == "pread" || call == "write" || call == "console") {
            errors.push_back("short");
        }
        for (unsigned long long nth = 1; nth <= count; ++nth) {
            for (const std::string& error : errors) {
                // The console's failures are all alike: one errno and the short write suffice.
                // So are a call's failures between its first and its last, where only the
                // place in the stream is new: every errno meets the call there.
                const bool between = nth > 1 && nth < count;
                if ((call == "console" || between) && error != "EIO" && error != "short") {
                    continue;
                }
                if (::testing::Test::HasFailure()) {
                    return; // one failing fault tells enough; the rest would repeat it
                }
                const Fault fault{call, nth, error};
                SCOPED_TRACE(scenario.name + (": " + call) + " #" + std::to_string(nth) + " " + error);
                const Outcome got = run(fault);
                ++runs;
                ASSERT_EQ(got.faulted_call, call) << "the fault was not injected";
                EXPECT_EQ(got.err, "") << "nothing may reach standard error";
                EXPECT_EQ(read_file(work_ / input_name), scenario.input) << "the input was changed";
                std::vector<std::string> names = {std::string(input_name)};
                const std::optional<std::string> failure = expected_failure_line(fault, got, scenario);
                if (scenario.existing_output || !failure) {
                    names.emplace_back(output_name);
                }
                std::sort(names.begin(), names.end());
                EXPECT_EQ(directory_.names("work"), names)
                    << "a temporary file was left, or the output is missing";

                if (!failure) {
                    EXPECT_EQ(got.status, 0) << got.out;
                    EXPECT_EQ(read_file(work_ / output_name), expected_output);
                    if (scenario.existing_output) {
                        struct stat info {};
                        ::stat((work_ / output_name).c_str(), &info);
                        EXPECT_EQ(info.st_mode & 07777, 0640u) << "the output's mode was not kept";
                    }
                    if (call != "console" || error == "short") {
                        EXPECT_EQ(got.out, clean_console);
                    }
                    continue;
                }
                EXPECT_EQ(got.status, 1) << got.out;
                EXPECT_EQ(got.out, echo_part(clean_console) + *failure + "\r\n");
                // The directory's sync comes after the rename: the run
                // fails, the new output in place.
                if (call == "fsync") {
                    EXPECT_EQ(read_file(work_ / output_name), expected_output);
                } else if (scenario.existing_output && !scenario.in_place) {
                    EXPECT_EQ(read_file(work_ / output_name), old_output) << "the old output was changed";
                }
            }
        }
    }
    RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Faults, Walk,
                         ::testing::Values(
                             // A few hundred lines: every call happens about once.
                             Scenario{"small", text_input(300, 40), true, false},
                             // No earlier output: a failed run must leave none.
                             Scenario{"no_output", text_input(300, 40), false, false},
                             // Without unnamed files, with and without an earlier output.
                             Scenario{"named", text_input(300, 40), true, false, true},
                             Scenario{"named_no_output", text_input(300, 40), false, false, true},
                             // Over 2 MiB: several reads and writes, so a fault can strike mid-stream.
                             Scenario{"large", text_input(30000, 80), true, false},
                             // A line longer than the block, rewritten in windows.
                             Scenario{"long_line", long_line_input(), true, false},
                             // The large one in UTF-16: the mark, the unit source, the encoding.
                             Scenario{"utf16", utf16_of(text_input(30000, 80)), true, false},
                             // The in-place path: a directory closed to the program's user.
                             Scenario{"in_place", text_input(300, 40), true, true}),
                         scenario_name);

} // namespace
