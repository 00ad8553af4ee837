// The line-end rule through every copy loop: one table of line ends, each
// placed at every offset of a vector chunk among lines enough for the vector
// loops to take it, through rewrite_lines with a job for each loop (the copy
// of lines not searched, the copy that searches and finds nothing, the copy
// that stops at an occurrence for the rewriting of one line, and the fused
// loop of a one-byte job). The test command runs these tests at every vector
// level the machine has (the plain loops, the 16-byte ones, the 32-byte ones
// and the AVX-512 copy loop), so the table goes through the plain, 16-byte,
// 32-byte, expanding, fused plain and fused vector loops.
#include "models.h"
#include "rewrite/rewrite.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using run_test::visible;

struct LineEnd {
    std::string raw;       // a line with its line end, as it stands in the file
    std::string rewritten; // as it is written
};

// CR and LF in front of and inside the line end, with one and two bytes of
// the line in front of it, and lines that are nothing but a line end.
const LineEnd line_ends[] = {
    {"a\n", "a\r\n"},
    {"a\r\n", "a\r\n"},
    {"a\r\r\n", "a\r\n"},
    {"a\r\r\r\n", "a\r\r\n"},
    {"ab\r\r\n", "ab\r\n"},
    {"\n", "\r\n"},
    {"\r\n", "\r\n"},
    {"\r\r\n", "\r\n"},
    {"\r\r\r\n", "\r\r\n"},
    {"a\rb\n", "a\rb\r\n"},
    {"\rab\r\r\n", "\rab\r\n"},
    {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbab\r\r\n", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbab\r\n"},
};

struct CopyJob {
    const char* loop;
    std::string search, find, before, after;
};

const CopyJob copy_jobs[] = {
    {"the copy of lines not searched", "", "", "", ""},
    {"the copy that searches and finds nothing", "q", "=", "L", "R"},
    {"the copy that stops at an occurrence", "ab", "=", "X", "YY"},
    {"the fused loop", "a", "b", "L", "R"},
};

// Lines of b in front of the case's line, `offset` bytes of them, and after it.
std::string run_around(std::string_view line, std::size_t offset) {
    std::string text;
    if (offset > 0) {
        text = std::string(offset - 1, 'b') + "\n";
    }
    text += line;
    text += line; // a line end right behind another
    for (int i = 0; i < 6; ++i) {
        text += std::string(20, 'b') + "\n";
    }
    return text;
}

::testing::AssertionResult copies_as_the_model(std::string_view text, const CopyJob& job) {
    const auto made = run_test::made_job(job.search, job.find, job.before, job.after);
    tirvokal::rewrite::Worker worker = run_test::made_worker(*made);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters counters;
    tirvokal::rewrite::rewrite_lines(tirvokal::input::Lines{text, false}, worker, counters, output);
    model::Counters expected_counters;
    const std::string expected =
        model::output_of(text, job.search, job.find, job.before, job.after, expected_counters);
    if (output.contents() == expected && run_test::same_counters(counters, expected_counters)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << job.loop << " on " << visible(text) << "\n  got      " << visible(output.contents()) << " "
           << visible(counters) << "\n  expected " << visible(expected) << " " << visible(expected_counters);
}

TEST(RewriteLineEnds, TheTableAgreesWithTheModel) {
    for (const LineEnd& line_end : line_ends) {
        model::Counters counters;
        EXPECT_EQ(model::output_of(line_end.raw, "", "", "", "", counters), line_end.rewritten)
            << visible(line_end.raw);
    }
}

TEST(RewriteLineEnds, EveryCopyLoopTakesTheRule) {
    for (const CopyJob& job : copy_jobs) {
        for (const LineEnd& line_end : line_ends) {
            for (std::size_t offset = 0; offset < 72; ++offset) {
                ASSERT_TRUE(copies_as_the_model(run_around(line_end.raw, offset), job))
                    << "offset " << offset;
            }
        }
    }
}

} // namespace
