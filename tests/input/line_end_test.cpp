// The line-end rule itself, on the bytes in front of an LF and on the data's
// last line: at most two CRs go with an LF, a third stays in the line; the
// last line loses its trailing NULs, then one CR. The copy loops' own tests
// run the same rule through every loop.
#include "input/line_end.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct Case {
    std::string_view bytes;
    std::string_view kept;
};

TEST(LineEnd, AtMostTwoCrsGoWithTheLf) {
    const Case cases[] = {
        {""sv, ""sv},
        {"a"sv, "a"sv},
        {"\r"sv, ""sv},
        {"\r\r"sv, ""sv},
        {"\r\r\r"sv, "\r"sv},
        {"a\r"sv, "a"sv},
        {"a\r\r"sv, "a"sv},
        {"a\r\r\r"sv, "a\r"sv},
        {"\ra"sv, "\ra"sv},
        {"a\rb\r"sv, "a\rb"sv},
        {"\0\r"sv, "\0"sv},
        {"\r\0"sv, "\r\0"sv},
        {"\x1a\r\r"sv, "\x1a"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(tirvokal::input::without_line_end(c.bytes), c.kept);
        EXPECT_EQ(tirvokal::input::crs_going_with_lf(c.bytes), c.bytes.size() - c.kept.size());
        // The same asked of a run whose line starts further in.
        const std::string run = "x\n" + std::string(c.bytes) + "\n";
        EXPECT_EQ(tirvokal::input::crs_going_with_lf(run.data(), 2, run.size() - 1),
                  c.bytes.size() - c.kept.size());
    }
}

TEST(LineEnd, TheLastLineLosesItsTrailingNulsThenOneCr) {
    const Case cases[] = {
        {""sv, ""sv},       {"a"sv, "a"sv},         {"a\r"sv, "a"sv},     {"a\r\r"sv, "a\r"sv},
        {"a\0\0"sv, "a"sv}, {"a\r\0"sv, "a"sv},     {"a\0\r"sv, "a\0"sv}, {"\0\0"sv, ""sv},
        {"\r\0\0"sv, ""sv}, {"a\r\r\0"sv, "a\r"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(tirvokal::input::without_unterminated_end(c.bytes), c.kept);
    }
}

} // namespace
