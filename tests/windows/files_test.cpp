// The program's files and arguments on Windows, run under the system's own
// process calls: wildcards expanded by the program, a read-only tirvokal.out
// refused with the output line, and the replaced file's attributes kept.
#include "runner.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> typical_arguments = {"data.txt", "x", "=", "L", "R"};

std::string echo_of_file(const e2e::Result& result) {
    const std::size_t at = result.stdout_bytes.find("File:   ");
    if (at == std::string::npos) {
        return {};
    }
    return result.stdout_bytes.substr(at, result.stdout_bytes.find('\r', at) - at);
}

struct WildcardCase {
    const char* name;
    std::vector<std::string> files; // created before the run
    std::string argument;           // the file argument
    std::string echoed;             // the File line of the echo
};

void PrintTo(const WildcardCase& wildcard_case, std::ostream* out) {
    *out << wildcard_case.name;
}

class Wildcards : public testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcards, ExpandedByTheProgram) {
    const WildcardCase& c = GetParam();
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = {c.argument, "x", "=", "L", "R"};
    invocation.prepare = [&c](const e2e::Scratch& s) {
        for (const std::string& name : c.files) {
            s.write(name, "a x = x\n");
        }
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(echo_of_file(result), c.echoed) << e2e::escaped(result.stdout_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Wildcards,
    testing::Values(WildcardCase{"star", {"only.txt"}, "on*.txt", "File:   'only.txt'"},
                    WildcardCase{"question_mark", {"only.txt"}, "onl?.txt", "File:   'only.txt'"},
                    WildcardCase{"no_match_stays_as_it_is", {"only.txt"}, "zz*.txt", "File:   'zz*.txt'"},
                    // Two matches are two arguments, joined with a blank: the
                    // second becomes the search string.
                    WildcardCase{"two_matches", {"one.txt", "onf.txt"}, "on?.txt", "File:   'one.txt'"}),
    [](const testing::TestParamInfo<WildcardCase>& param) { return std::string(param.param.name); });

TEST(OutputFile, ReadOnlyOutputIsRefusedAndKept) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = typical_arguments;
    invocation.input = "a x = x\n";
    invocation.prepare = [](const e2e::Scratch& s) { s.write(e2e::output_name, "old\r\n", 0444); };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The output file tirvokal.out can't be written: Permission denied. STOP.");
    EXPECT_EQ(result.out, "old\r\n");
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
    EXPECT_EQ(result.stderr_bytes, "");
}

TEST(OutputFile, ReplacedFileKeepsItsAttributes) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = typical_arguments;
    invocation.input = "a x = x\n";
    const std::string out_path = (scratch / std::string(e2e::output_name)).string();
    invocation.prepare = [&out_path](const e2e::Scratch& s) {
        s.write(e2e::output_name, "old\r\n");
        ASSERT_NE(SetFileAttributesA(out_path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit 0") << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(result.out, "a L = R\r\n");
    const DWORD attributes = GetFileAttributesA(out_path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
}

TEST(OutputFile, DirectoryNamedLikeTheOutputFailsWithNoTemporaryLeft) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = typical_arguments;
    invocation.input = "a x = x\n";
    invocation.prepare = [](const e2e::Scratch& s) { s.make_directory(e2e::output_name); };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_TRUE(
        e2e::last_line(result.stdout_bytes).starts_with("The output file tirvokal.out can't be written: "))
        << e2e::escaped(result.stdout_bytes);
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
}

} // namespace
