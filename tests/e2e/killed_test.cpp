// A run ended by SIGKILL, which no handler of the program sees, in the middle
// of a large input: the old tirvokal.out stays as it was, and where the file
// system can hold a file without a name, nothing of the run is left beside it.
#include "files.h"
#include "runner.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;

constexpr std::int64_t input_lines = 64 * 1024;
constexpr std::size_t line_length = 1024;

// 64 MiB of lines of x, every x removed: long enough a run to be caught in
// the middle, with little output.
std::string large_input() {
    const std::string line = std::string(line_length - 1, 'x') + "\n";
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(input_lines) * line_length);
    for (std::int64_t i = 0; i < input_lines; ++i) {
        bytes += line;
    }
    return bytes;
}

bool holds_unnamed_files(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::string read_text(const fs::path& path) {
    return support::read_file(path).value_or("");
}

// From /proc: the state letter of a process (T while it is stopped).
char process_state(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// Where the child stands: the read offset of its input, and whether it holds
// a file of the directory other than the input open (its output, named or not).
struct Progress {
    std::optional<std::int64_t> input_offset;
    bool output_open = false;
};

Progress progress_of(pid_t pid, const fs::path& directory, const fs::path& input) {
    Progress progress;
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.parent_path() != directory) {
            continue;
        }
        if (target != input) {
            progress.output_open = true;
            continue;
        }
        const std::string info =
            read_text("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        if (info.starts_with("pos:")) {
            progress.input_offset = std::stoll(info.substr(4));
        }
    }
    return progress;
}

struct Place {
    const char* test_name;
    const char* base;           // empty: the system's temporary directory
    bool without_unnamed_files; // the fault library refuses them, as some file systems do
};

void PrintTo(const Place& place, std::ostream* stream) {
    *stream << place.test_name;
}

class KilledInTheMiddle : public testing::TestWithParam<Place> {};

TEST_P(KilledInTheMiddle, LeavesTheOldOutputAndNoFileBeside) {
    const fs::path base = GetParam().base[0] == '\0' ? fs::temp_directory_path() : fs::path(GetParam().base);
    if (!e2e::scratch_possible_in(base)) {
        GTEST_SKIP() << "no writable " << base;
    }
    const Scratch scratch(base);
    const fs::path directory = fs::canonical(scratch.path());
    const fs::path input = directory / "long.txt";
    Invocation invocation;
    invocation.arguments = {"long.txt", "x", "=", "''", "''"};
    invocation.existing_out = "old\r\n";
    invocation.input = large_input();
    invocation.input_name = "long.txt";
    if (GetParam().without_unnamed_files) {
        invocation.environment = {"LD_PRELOAD=" TIRVOKAL_FAULT_LIBRARY, "TIRVOKAL_FAULT_NO_TMPFILE=1"};
    }
    const std::int64_t input_size = input_lines * static_cast<std::int64_t>(line_length);

    // The child is stopped once its output is open, and killed only while it
    // is stopped with part of its input read: in the middle, however fast it
    // runs.
    bool stopping = false;
    bool killed = false;
    invocation.watch = [&](pid_t child, const Scratch&) {
        if (killed) {
            return;
        }
        if (!stopping) {
            if (progress_of(child, directory, input).output_open) {
                ::kill(child, SIGSTOP);
                stopping = true;
            }
            return;
        }
        if (process_state(child) != 'T') {
            return;
        }
        const Progress progress = progress_of(child, directory, input);
        if (progress.output_open && progress.input_offset.value_or(0) > 0 &&
            *progress.input_offset < input_size) {
            ::kill(child, SIGKILL);
            killed = true;
        } else {
            stopping = false;
        }
        ::kill(child, SIGCONT);
    };
    const Result result = e2e::run(scratch, invocation);

    ASSERT_TRUE(killed) << "the run ended before it could be killed in the middle: " << result.ending();
    EXPECT_EQ(result.ending(), "signal " + std::to_string(SIGKILL));
    EXPECT_TRUE(result.stderr_bytes.empty()) << e2e::escaped(result.stderr_bytes);
    EXPECT_TRUE(e2e::same_bytes("old\r\n", result.out.value_or("(none)")));
    if (GetParam().without_unnamed_files || !holds_unnamed_files(directory)) {
        // The named temporary file may be left, and nothing else.
        for (const std::string& name : result.listing) {
            EXPECT_TRUE(name == "long.txt" || name == "tirvokal.out" ||
                        name.starts_with(e2e::temporary_prefix))
                << name;
        }
        if (GetParam().without_unnamed_files) {
            return;
        }
        GTEST_SKIP() << base << " holds no file without a name (O_TMPFILE), so SIGKILL may leave the named "
                     << "temporary file; only the old output was checked";
    }
    EXPECT_EQ(result.listing, (std::vector<std::string>{"long.txt", "tirvokal.out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Places, KilledInTheMiddle,
    testing::Values(Place{"TemporaryDirectory", "", false}, Place{"WorkingDirectory", ".", false},
                    Place{"SharedMemory", "/dev/shm", false}, Place{"WithoutUnnamedFiles", "", true}),
    [](const testing::TestParamInfo<Place>& param) { return std::string(param.param.test_name); });

} // namespace
