// The program's files and arguments on Windows, run under the system's own
// process calls: the command line split and its wildcards expanded by the
// program, names outside the ANSI code page taken as they are, the texts in
// the ANSI code page and one without a form there refused, a path longer
// than MAX_PATH, a read-only tirvokal.out refused with the output line, the
// replaced file's attributes and access list kept, and an old file held open
// by another program kept.
#include "runner.h"
#include "security.h"
#include "typical_run.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace {

// The echo of the parameters, one line each, without the CR LF.
std::string echo_of_parameters(const e2e::Result& result) {
    const std::size_t from = result.stdout_bytes.find("File:   ");
    const std::size_t to = result.stdout_bytes.find("After:  '", from);
    if (from == std::string::npos || to == std::string::npos) {
        return {};
    }
    std::string echo = result.stdout_bytes.substr(from, result.stdout_bytes.find('\r', to) - from);
    std::erase(echo, '\r');
    return echo;
}

std::string echo(std::string_view file, std::string_view search, std::string_view find,
                 std::string_view before, std::string_view after) {
    std::string text;
    for (const auto& [label, value] :
         {std::pair{"File:   '", file}, std::pair{"\nSearch: '", search}, std::pair{"\nFind:   '", find},
          std::pair{"\nBefore: '", before}, std::pair{"\nAfter:  '", after}}) {
        text += label;
        text += value;
        text += '\'';
    }
    return text;
}

// The program splits its command line itself, as the C runtime does, and
// expands * and ? in the last part of an argument that has no quoted part;
// a quoted argument, or one that matches nothing, stays as written.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> files; // created before the run, each holding "a x = x"
    std::string command_line;       // after the program's name, as a shell would pass it
    std::string echoed;             // the echo of the parameters
};

void PrintTo(const CommandLineCase& command_line_case, std::ostream* out) {
    *out << command_line_case.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SplitAndExpandedByTheProgram) {
    const CommandLineCase& c = GetParam();
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = {c.command_line};
    invocation.verbatim_arguments = true;
    invocation.prepare = [&c](const e2e::Scratch& s) {
        for (const std::string& name : c.files) {
            s.write(name, "a x = x\n");
        }
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(echo_of_parameters(result), c.echoed) << e2e::escaped(result.stdout_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(
        CommandLineCase{"star", {"only.txt"}, "on*.txt x = L R", echo("only.txt", "x", "=", "L", "R")},
        CommandLineCase{
            "question_mark", {"only.txt"}, "onl?.txt x = L R", echo("only.txt", "x", "=", "L", "R")},
        // Names match without their case and come as the directory has them.
        CommandLineCase{"case_blind", {"only.txt"}, "ONLY.* x = L R", echo("only.txt", "x", "=", "L", "R")},
        CommandLineCase{
            "no_match_stays_as_it_is", {"only.txt"}, "zz*.txt x = L R", echo("zz*.txt", "x", "=", "L", "R")},
        // Two matches are two arguments, in the order of a listing, joined
        // with a blank: the second becomes the search string.
        CommandLineCase{"two_matches_sorted",
                        {"onf.txt", "One.txt"},
                        "on?.txt x = L R",
                        echo("One.txt", "onf.txt", "x", "=", "L R")},
        CommandLineCase{
            "directory_kept", {"sub\\in.txt"}, "sub\\*.txt x = L R", echo("sub\\in.txt", "x", "=", "L", "R")},
        CommandLineCase{"wildcard_in_a_directory_stays",
                        {"sub\\in.txt"},
                        "s*\\in.txt x = L R",
                        echo("s*\\in.txt", "x", "=", "L", "R")},
        // The way to pass * or ? itself: quoted, wholly or in part.
        CommandLineCase{
            "quoted_stays", {"only.txt"}, "\"on*.txt\" x = L R", echo("on*.txt", "x", "=", "L", "R")},
        CommandLineCase{
            "partly_quoted_stays", {"only.txt"}, "o\"n\"*.txt x = L R", echo("on*.txt", "x", "=", "L", "R")},
        CommandLineCase{"quoted_star_as_search",
                        {"only.txt", "a"},
                        "only.txt \"*\" = L R",
                        echo("only.txt", "*", "=", "L", "R")},
        CommandLineCase{"quoted_question_mark_as_search",
                        {"only.txt", "a"},
                        "only.txt \"?\" = L R",
                        echo("only.txt", "?", "=", "L", "R")},
        CommandLineCase{"unquoted_question_mark_matches",
                        {"only.txt", "a"},
                        "only.txt ? = L R",
                        echo("only.txt", "a", "=", "L", "R")},
        // The runtime's splitting: backslashes are literal but before a
        // quote, where they escape in pairs; two quotes inside a quoted part
        // give one; blanks and tabs part the words.
        CommandLineCase{"escaped_quote",
                        {"only.txt"},
                        "only.txt \\\"x\\\" = L R",
                        echo("only.txt", "\"x\"", "=", "L", "R")},
        CommandLineCase{"backslashes_literal",
                        {"only.txt"},
                        "only.txt a\\\\b = L \"R\\\\\"",
                        echo("only.txt", "a\\\\b", "=", "L", "R\\")},
        CommandLineCase{"doubled_quote_inside_quotes",
                        {"only.txt"},
                        "only.txt \"x\"\"y\" = L R",
                        echo("only.txt", "x\"y", "=", "L", "R")},
        CommandLineCase{
            "tabs_and_blanks", {"only.txt"}, "only.txt\t x \t=  L\tR", echo("only.txt", "x", "=", "L", "R")},
        // A match is one argument, but the parameters are parted by blanks
        // after the arguments are joined: a blank in the name parts it.
        CommandLineCase{"match_with_a_blank",
                        {"my data.txt"},
                        "my*.txt x = L R",
                        echo("my", "data.txt", "x", "=", "L R")}),
    [](const testing::TestParamInfo<CommandLineCase>& param) { return std::string(param.param.name); });

// Names and texts beyond the ANSI code page. The command line is UTF-16:
// a name is taken as it is, never as a look-alike of the code page (ł as l,
// 日本 as ??, which the wildcards would then match); the texts are compared
// with the input's bytes in the code page, and one without an exact form
// there is refused. The cases are those of code page 1252 (Wine's for
// English, which the tests' environment sets).
struct WideCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::string command_line;
    int status;
    std::optional<std::string> out; // none: no tirvokal.out after the run
    std::string last_line;          // the console's last line; empty: the summary's
    std::string echoed;             // the echo of the parameters; empty: not checked
};

void PrintTo(const WideCase& wide_case, std::ostream* out) {
    *out << wide_case.name;
}

class WideNames : public testing::TestWithParam<WideCase> {};

TEST_P(WideNames, TakenAsTheyAre) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the cases are those of code page 1252; the ANSI code page here is " << GetACP();
    }
    const WideCase& c = GetParam();
    const e2e::Scratch scratch;
    e2e::Invocation invocation;
    invocation.arguments = {c.command_line};
    invocation.verbatim_arguments = true;
    invocation.prepare = [&c](const e2e::Scratch& s) {
        for (const auto& [name, bytes] : c.files) {
            s.write(name, bytes);
        }
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit " + std::to_string(c.status)) << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(result.out, c.out) << e2e::escaped(result.stdout_bytes);
    if (!c.last_line.empty()) {
        EXPECT_EQ(e2e::last_line(result.stdout_bytes), c.last_line);
    }
    if (!c.echoed.empty()) {
        EXPECT_EQ(echo_of_parameters(result), c.echoed) << e2e::escaped(result.stdout_bytes);
    }
    for (const auto& [name, bytes] : c.files) {
        EXPECT_EQ(scratch.read(name), bytes) << name << " must stay as it was";
    }
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
    EXPECT_EQ(result.stderr_bytes, "");
}

const std::pair<std::string, std::string> data_file{"data.txt", "a x = x\n"};

std::string refused(std::string_view text) {
    return "The " + std::string(text) + " string has no exact form in the ANSI code page. STOP.";
}

INSTANTIATE_TEST_SUITE_P(Arguments, WideNames,
                         testing::Values(
                             // The name as given, not its look-alike beside it; the console
                             // shows it in the code page, a character without a form there as ?.
                             WideCase{"name_outside_the_code_page",
                                      {{"l.txt", "l x = x\n"}, {"ł.txt", "a x = x\n"}},
                                      "ł.txt x = L R",
                                      0,
                                      "a L = R\r\n",
                                      "",
                                      echo("?.txt", "x", "=", "L", "R")},
                             // ?? would match both other names and shift every parameter.
                             WideCase{"name_without_a_character_of_the_code_page",
                                      {{"日本.txt", "a x = x\n"}, {"ab.txt", "ab\n"}, {"cd.txt", "cd\n"}},
                                      "日本.txt x = L R",
                                      0,
                                      "a L = R\r\n",
                                      "",
                                      echo("??.txt", "x", "=", "L", "R")},
                             WideCase{"wildcard_matched_as_the_system_has_the_names",
                                      {{"日本.txt", "a x = x\n"}, {"ab.txt", "ab\n"}},
                                      "日*.txt x = L R",
                                      0,
                                      "a L = R\r\n",
                                      "",
                                      echo("??.txt", "x", "=", "L", "R")},
                             // Nor are fullwidth signs syntax in a name: no wildcard, quote,
                             // apostrophe or separator.
                             WideCase{"fullwidth_signs_in_a_name",
                                      {{"＊＂＇＼.txt", "a x = x\n"}, {"ab.txt", "ab\n"}},
                                      "＊＂＇＼.txt x = L R",
                                      0,
                                      "a L = R\r\n",
                                      "",
                                      echo("????.txt", "x", "=", "L", "R")},
                             // A text with an exact form is compared in the code page's bytes.
                             WideCase{"text_in_the_code_page",
                                      {{"data.txt", "a \xE9 = \xE9\n"}},
                                      "data.txt é = L R",
                                      0,
                                      "a L = R\r\n",
                                      "",
                                      echo("data.txt", "\xE9", "=", "L", "R")},
                             // Fullwidth signs are no syntax (no wildcard, quote, apostrophe or
                             // backslash) and have no form in the code page: each text is
                             // refused by its name, and nothing is written.
                             WideCase{"fullwidth_star_as_search",
                                      {data_file, {"a", "a\n"}},
                                      "data.txt ＊ = L R",
                                      1,
                                      std::nullopt,
                                      refused("search"),
                                      echo("data.txt", "?", "=", "L", "R")},
                             WideCase{"fullwidth_quote_as_find",
                                      {data_file},
                                      "data.txt x ＂ L R",
                                      1,
                                      std::nullopt,
                                      refused("find"),
                                      ""},
                             WideCase{"fullwidth_apostrophe_as_before",
                                      {data_file},
                                      "data.txt x = ＇ R",
                                      1,
                                      std::nullopt,
                                      refused("before"),
                                      ""},
                             WideCase{"fullwidth_backslash_as_after",
                                      {data_file},
                                      "data.txt x = L ＼",
                                      1,
                                      std::nullopt,
                                      refused("after"),
                                      ""},
                             WideCase{"letter_outside_the_code_page_as_search",
                                      {data_file},
                                      "data.txt ł = L R",
                                      1,
                                      std::nullopt,
                                      refused("search"),
                                      ""},
                             // The old tirvokal.out stays as it was.
                             WideCase{"refused_text_keeps_the_old_output",
                                      {data_file, {"tirvokal.out", "old\r\n"}},
                                      "data.txt x = L 日本",
                                      1,
                                      "old\r\n",
                                      refused("after"),
                                      ""},
                             // A UTF-16 file takes the texts as typed, every character.
                             WideCase{"text_outside_the_code_page_in_a_utf16_file",
                                      {{"data.txt", std::string("\xFF\xFE"
                                                                "a\0 \0\x42\x01 \0=\0 \0\x42\x01\n\0",
                                                                18)}},
                                      "data.txt ł = L R",
                                      0,
                                      std::string("\xFF\xFE"
                                                  "a\0 \0L\0 \0=\0 \0R\0\r\0\n\0",
                                                  20),
                                      "",
                                      echo("data.txt", "?", "=", "L", "R")},
                             // The texts are refused only for an input of bytes, so a missing
                             // input is told first.
                             WideCase{"missing_input_before_the_texts",
                                      {},
                                      "none.txt ł = L R",
                                      1,
                                      std::nullopt,
                                      "The input file none.txt doesn't exist or is empty. STOP.",
                                      ""}),
                         [](const testing::TestParamInfo<WideCase>& param) {
                             return std::string(param.param.name);
                         });

// The input deep in folders, its path far longer than MAX_PATH.
TEST(LongPaths, InputBeyondMaxPath) {
    const e2e::Scratch scratch;
    const std::string folder(100, 'f');
    const std::string name = "sub\\" + folder + "\\" + folder + "\\" + folder + "\\data.txt";
    e2e::Invocation invocation;
    invocation.arguments = {name, "x", "=", "L", "R"};
    invocation.prepare = [&name](const e2e::Scratch& s) { s.write(name, "a x = x\n"); };
    const e2e::Result result = e2e::run(scratch, invocation);
    ASSERT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit 0") << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(result.out, "a L = R\r\n");
}

TEST(OutputFile, ReadOnlyOutputIsRefusedAndKept) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation = e2e::typical();
    invocation.prepare = [](const e2e::Scratch& s) { s.write(e2e::output_name, "old\r\n", 0444); };
    const e2e::Result result = e2e::run(scratch, invocation);
    e2e::expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The output file tirvokal.out can't be written: Permission denied. STOP.");
    EXPECT_EQ(result.out, "old\r\n");
}

TEST(OutputFile, ReplacedFileKeepsItsAttributes) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation = e2e::typical();
    const std::string out_path = (scratch / std::string(e2e::output_name)).string();
    invocation.prepare = [&out_path](const e2e::Scratch& s) {
        s.write(e2e::output_name, "old\r\n");
        ASSERT_NE(SetFileAttributesA(out_path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    e2e::expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0") << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(result.out, e2e::typical_out);
    const DWORD attributes = GetFileAttributesA(out_path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(OutputFile, ReplacedFileKeepsItsAccessList) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation = e2e::typical();
    const std::string out_path = (scratch / std::string(e2e::output_name)).string();
    // The user's alone, unlike a new file in the directory. Wine keeps an
    // access list as a mode and shows what the mode allows: the list before
    // the run, as Wine shows it, is the one to keep.
    std::string kept;
    invocation.prepare = [&](const e2e::Scratch& s) {
        s.write(e2e::output_name, "old\r\n");
        ASSERT_TRUE(security::set_access_list(out_path, "D:P(A;;FA;;;" + security::user() + ")"));
        kept = security::of_file(out_path, DACL_SECURITY_INFORMATION);
        s.write("fresh", "");
        ASSERT_NE(kept, security::of_file((s / "fresh").string(), DACL_SECURITY_INFORMATION));
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    e2e::expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0") << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(result.out, e2e::typical_out);
    EXPECT_EQ(security::of_file(out_path, DACL_SECURITY_INFORMATION), kept);
}

// Another program holds the old file open and lets nobody remove it: the
// replace fails, the old file stays, and nothing is left.
TEST(OutputFile, OldFileHeldOpenIsKept) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation = e2e::typical();
    const std::string out_path = (scratch / std::string(e2e::output_name)).string();
    HANDLE held = INVALID_HANDLE_VALUE;
    invocation.prepare = [&](const e2e::Scratch& s) {
        s.write(e2e::output_name, "old\r\n");
        held = CreateFileA(out_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    };
    const e2e::Result result = e2e::run(scratch, invocation);
    CloseHandle(held);
    e2e::expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1") << e2e::escaped(result.stdout_bytes);
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The output file tirvokal.out can't be written: Permission denied. STOP.");
    EXPECT_EQ(result.out, "old\r\n");
}

TEST(OutputFile, DirectoryNamedLikeTheOutputFailsWithNoTemporaryLeft) {
    const e2e::Scratch scratch;
    e2e::Invocation invocation = e2e::typical();
    invocation.prepare = [](const e2e::Scratch& s) { s.make_directory(e2e::output_name); };
    const e2e::Result result = e2e::run(scratch, invocation);
    e2e::expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_TRUE(
        e2e::last_line(result.stdout_bytes).starts_with("The output file tirvokal.out can't be written: "))
        << e2e::escaped(result.stdout_bytes);
}

} // namespace
