// The golden cases under tests/cases, one test each: a case directory holds
// the arguments, the files to set up before the run and the expected console
// bytes, exit status and tirvokal.out (see tests/cases/README). With
// TIRVOKAL_UPDATE_CASES=1 in the environment the expected files are written
// from the actual run instead of compared.
#include "files.h"
#include "runner.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <stdexcept>

namespace {
namespace fs = std::filesystem;

const fs::path cases_root = TIRVOKAL_CASES_DIR;

// load() refuses a case directory holding any other name, so a misspelt file fails its test
// instead of being silently ignored. A new kind of case file has to be added here as well as read
// there.
const std::set<std::string, std::less<>> known_files = {
    "about",       "args",   "input",          "input-name", "existing-out",
    "directories", "stdout", "stdout-windows", "status",     "out"};

// The name of the expected console bytes on this platform's build.
#ifdef _WIN32
constexpr const char* platform_stdout = "stdout-windows";
#else
constexpr const char* platform_stdout = "stdout";
#endif

// Only the exact value 1 switches to writing; unset, empty or any other text leaves the run
// comparing.
bool updating() {
    const char* flag = std::getenv("TIRVOKAL_UPDATE_CASES");
    return flag != nullptr && std::string_view(flag) == "1";
}

// Gives -1 for a character that is no hex digit, the same value unescape() uses for a digit
// missing at the end of the text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The escapes of an entry: \\ \n \r \t \xHH; every other byte stands for itself.
std::string unescape(std::string_view text, const fs::path& where) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A backslash that ends the text yields '\0' here, which matches no escape and so throws
        // as an unknown one.
        const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        ++i;
        switch (kind) {
        case '\\':
            bytes += '\\';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'x': {
            const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                throw std::runtime_error(where.string() + ": \\x needs two hex digits");
            }
            // For \x41 this is 4 * 16 + 1 = 65, the byte 'A'. At this point i stands on the x, so
            // adding 2 moves it to the last digit and the loop's own step goes past it.
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            throw std::runtime_error(where.string() + ": unknown escape in '" + std::string(text) + "'");
        }
    }
    return bytes;
}

// One entry per line, unescaped; a last line without LF counts too. An
// empty file has no entries, a file holding one LF has one empty entry.
std::vector<std::string> entries_of(std::string_view bytes, const fs::path& where) {
    std::vector<std::string> entries;
    // Lines are split before they are unescaped, so a \n written as an escape ends up inside an
    // entry and never divides it. The bytes "a\n\nb" with real line feeds give three entries: a,
    // an empty one and b.
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        entries.push_back(unescape(bytes.substr(0, lf), where));
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    }
    return entries;
}

// The first component of a relative path: "a/b/c" gives "a", and a name without a slash comes back
// whole.
std::string top_name(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// An empty optional means the case has no such file, which differs from an empty file: without
// expected_out the run must leave no tirvokal.out, while an empty one asks for an output of no
// bytes.
struct Case {
    fs::path directory;
    e2e::Invocation invocation;
    std::vector<std::string> directories;
    std::optional<std::string> expected_stdout;
    std::optional<int> expected_status;
    std::optional<std::string> expected_out;
};

Case load(const std::string& name) {
    Case loaded;
    loaded.directory = cases_root / name;
    for (const auto& entry : fs::directory_iterator(loaded.directory)) {
        if (known_files.count(entry.path().filename().string()) == 0) {
            throw std::runtime_error("unknown file in the case: " + entry.path().string());
        }
    }
    const auto file = [&loaded](const char* part) { return support::read_file(loaded.directory / part); };
    if (const auto args = file("args")) {
        loaded.invocation.arguments = entries_of(*args, loaded.directory / "args");
    }
    loaded.invocation.input = file("input");
    if (const auto input_name = file("input-name")) {
        const auto names = entries_of(*input_name, loaded.directory / "input-name");
        // An empty file gives no entry and a lone LF gives one empty entry; both are refused, as
        // are two names.
        if (names.size() != 1 || names[0].empty()) {
            throw std::runtime_error("input-name must hold one name");
        }
        loaded.invocation.input_name = names[0];
    }
    loaded.invocation.existing_out = file("existing-out");
    if (const auto directories = file("directories")) {
        loaded.directories = entries_of(*directories, loaded.directory / "directories");
        // The list is captured by copy because the callback outlives this function's local
        // variables. Parents are created too, so "a/b" needs no separate entry for "a".
        loaded.invocation.prepare = [directories = loaded.directories](const e2e::Scratch& scratch) {
            for (const std::string& directory : directories) {
                fs::create_directories(scratch / directory);
            }
        };
    }
    loaded.expected_stdout = file(platform_stdout);
    if (!loaded.expected_stdout) {
        loaded.expected_stdout = file("stdout");
    }
    if (const auto status = file("status")) {
        // stoi stops at the line feed that update() writes after the number, and throws if the
        // file doesn't begin with a number.
        loaded.expected_status = std::stoi(*status);
    }
    loaded.expected_out = file("out");
    return loaded;
}

// Every file in the directory after the run must be accounted for: what the
// case set up, and tirvokal.out exactly when one is expected.
std::vector<std::string> expected_listing(const Case& loaded) {
    // The set sorts the names and merges duplicates: directories "a/b" and "a/c" both count as one
    // "a", since only top-level names are compared.
    std::set<std::string> names;
    if (loaded.invocation.input) {
        names.insert(e2e::listed_name(top_name(loaded.invocation.input_name)));
    }
    for (const std::string& directory : loaded.directories) {
        names.insert(e2e::listed_name(top_name(directory)));
    }
    if (loaded.expected_out) {
        names.insert(std::string(e2e::output_name));
    }
    return {names.begin(), names.end()};
}

// The assertion leaves this function before anything is written, so a run that did not exit by
// itself never replaces the expected files.
void update(const Case& loaded, const e2e::Result& result) {
    ASSERT_TRUE(result.exited) << result.ending();
    // A platform's own expected bytes are kept where it has them.
    const bool own = fs::exists(loaded.directory / platform_stdout);
    support::write_file(loaded.directory / (own ? platform_stdout : "stdout"), result.stdout_bytes);
    support::write_file(loaded.directory / "status", std::to_string(result.status) + "\n");
    if (result.out) {
        support::write_file(loaded.directory / "out", *result.out);
    } else {
        // A stale file has to go, because its mere presence makes the next run expect an output.
        // Removing one that isn't there is no error.
        fs::remove(loaded.directory / "out");
    }
    std::cout << "updated " << loaded.directory.filename().string() << "\n";
}

// With the error code, a cases directory that can't be opened gives an empty list rather than an
// exception while the tests are being registered. Sorting is needed because directory iteration
// has no fixed order.
std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cases_root, error)) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class GoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, Run) {
    const Case loaded = load(GetParam());
    const e2e::Scratch scratch;
    const e2e::Result result = e2e::run(scratch, loaded.invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(e2e::same_bytes("", result.stderr_bytes)) << "nothing goes to stderr";
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
    if (updating()) {
        update(loaded, result);
        return;
    }

    // A missing "out" is not asked for here, since its absence is itself an expectation.
    ASSERT_TRUE(loaded.expected_stdout && loaded.expected_status)
        << "a case needs stdout and status (TIRVOKAL_UPDATE_CASES=1 writes them)";
    EXPECT_EQ(result.ending(), "exit " + std::to_string(*loaded.expected_status));
    EXPECT_TRUE(e2e::same_bytes(*loaded.expected_stdout, result.stdout_bytes)) << "stdout";
    if (loaded.expected_out) {
        ASSERT_TRUE(result.out) << "no tirvokal.out after the run";
        EXPECT_TRUE(e2e::same_bytes(*loaded.expected_out, *result.out)) << "tirvokal.out";
    } else {
        EXPECT_FALSE(result.out) << "tirvokal.out must not exist: " << e2e::escaped(result.out.value_or(""));
    }
    EXPECT_EQ(result.listing, expected_listing(loaded));
    // An input that is itself named tirvokal.out is exempt, as the run may replace it; its bytes
    // are covered by the check of the output above.
    if (loaded.invocation.input && loaded.invocation.input_name != e2e::output_name) {
        EXPECT_EQ(scratch.read(loaded.invocation.input_name), loaded.invocation.input)
            << "the input must stay as it was";
    }
}

// GoogleTest wants names of letters, digits and underscores, so "a-b" becomes "a_b". Names must
// also be unique, so two directories may not differ only in such replaced characters. The cast
// matters because isalnum is undefined for negative char values.
std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// The directories are listed when the test program starts, so a new case needs no change here.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, testing::ValuesIn(case_names()), test_name);

} // namespace
