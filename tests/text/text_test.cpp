// The position-based text operations at their edges: the bounds and byte
// handling of find_from, the three cuts, concatenation, length, equality, the
// blank trims and the argument join. Positions and counts are 64-bit, so a
// value beyond 32 bits must neither wrap nor be cut to its low half.
#include "text/text.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
// Values whose low 32 bits are a small, valid position: a position kept in 32
// bits somewhere on the way would turn them into that position.
constexpr std::int64_t wraps_to_1 = (std::int64_t{1} << 32) + 1;
constexpr std::int64_t wraps_to_2 = (std::int64_t{1} << 32) + 2;
constexpr std::int64_t wraps_to_3 = (std::int64_t{1} << 32) + 3;
constexpr std::int64_t negative_wraps_to_1 = -(std::int64_t{1} << 32) + 1;
constexpr std::int64_t negative_wraps_to_2 = -(std::int64_t{1} << 32) + 2;
constexpr std::int64_t huge = std::int64_t{1} << 40;

struct FindCase {
    std::int64_t start;
    std::string_view text;
    std::string_view pattern;
    std::int64_t expected;
};

const FindCase find_cases[] = {
    // The window slides to the right, and an occurrence must fit wholly.
    {1, "abcabc", "bc", 2},
    {3, "abcabc", "bc", 5},
    {5, "abcabc", "bc", 5},
    {6, "abcabc", "bc", 0},
    {6, "abcabc", "c", 6},
    {1, "xxxxabc", "abc", 5},
    // A start below 1 is not "from the beginning"; n + 1 and beyond find nothing.
    {7, "abcabc", "c", 0},
    {0, "abc", "a", 0},
    {-1, "abc", "a", 0},
    {min64, "abc", "a", 0},
    {max64, "abc", "c", 0},
    {huge, "abc", "a", 0},
    {wraps_to_1, "abc", "a", 0},
    {wraps_to_3, "abc", "c", 0},
    {negative_wraps_to_1, "abc", "a", 0},
    // The empty pattern is never found; nothing is found in the empty text.
    {1, "abc", "", 0},
    {0, "abc", "", 0},
    {3, "abc", "", 0},
    {4, "abc", "", 0},
    {1, "", "a", 0},
    {0, "", "a", 0},
    {1, "", "", 0},
    // A pattern longer than the text, or than what is left of it.
    {1, "ab", "abc", 0},
    {1, "abc", "abcd", 0},
    {1, "abc", "abc", 1},
    {2, "abc", "abc", 0},
    {2, "abcab", "cab", 3},
    {4, "abcab", "cab", 0},
    // Each call looks only from its start on, so occurrences overlap.
    {1, "aaa", "aa", 1},
    {2, "aaa", "aa", 2},
    {3, "aaa", "aa", 0},
    {1, "aaaa", "aa", 1},
    {2, "aaaa", "aa", 2},
    {3, "aaaa", "aa", 3},
    {4, "aaaa", "aa", 0},
    // Bytes are compared as they are: case matters.
    {1, "abAB", "AB", 3},
    {1, "abAB", "ab", 1},
    {1, "xAy", "a", 0},
    {1, "ABC", "abc", 0},
    {1, "\xe4\xc4", "\xc4", 2},
    {1, "\xe4", "\xc4", 0},
    // NUL is an ordinary byte, in the text and in the pattern.
    {1, "a\0x"sv, "\0x"sv, 2},
    {1, "\0\0\0"sv, "\0"sv, 1},
    {2, "\0\0\0"sv, "\0\0"sv, 2},
    {3, "\0\0\0"sv, "\0\0"sv, 0},
    {1, "abc", "\0"sv, 0},
    {1, "ab\0c"sv, "b\0c"sv, 2},
    {1, "a\0b"sv, "ab", 0},
    {1, "a\0b"sv, "b", 3},
    // Bytes 0x80 to 0xFF are ordinary bytes too (no sign trouble).
    {1, "x\xff\x80y", "\xff\x80", 2},
    {1, "\x7f\x80\xff", "\xff", 3},
    {1, "\x80\x81", "\x81\x80", 0},
    {1, "\xff\xff\xfe\xff\xff", "\xff\xff", 1},
    {2, "\xff\xff\xfe\xff\xff", "\xff\xff", 4},
    {1, "\x01\x81", "\x81", 2},
    {1, "\x81", "\x01", 0},
};

TEST(FindFrom, EdgeCases) {
    for (const FindCase& c : find_cases) {
        SCOPED_TRACE("find_from(" + std::to_string(c.start) + ", " + visible(c.text) + ", " +
                     visible(c.pattern) + ")");
        EXPECT_EQ(tirvokal::text::find_from(c.start, c.text, c.pattern), c.expected);
    }
}

// Periodic texts and patterns: the leftmost occurrence at or after every start.
TEST(FindFrom, PeriodicTextsFromEveryStart) {
    struct Case {
        std::string_view text;
        std::string_view pattern;
        std::vector<std::int64_t> by_start; // results for starts 0, 1, 2, ...
    };
    const Case cases[] = {
        {"aabaabaab", "aabaab", {0, 1, 4, 4, 4, 0, 0, 0, 0, 0, 0}},
        {"ababab", "abab", {0, 1, 3, 3, 0, 0, 0, 0}},
        {"aaaa", "aa", {0, 1, 2, 3, 0, 0}},
        {"abaababaab", "abaab", {0, 1, 6, 6, 6, 6, 6, 0, 0, 0, 0, 0}},
        {"aaabaaab", "aab", {0, 2, 2, 6, 6, 6, 6, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (std::size_t start = 0; start < c.by_start.size(); ++start) {
            SCOPED_TRACE("find_from(" + std::to_string(start) + ", " + visible(c.text) + ", " +
                         visible(c.pattern) + ")");
            EXPECT_EQ(tirvokal::text::find_from(static_cast<std::int64_t>(start), c.text, c.pattern),
                      c.by_start[start]);
        }
    }
}

// A text is exactly its view: bytes of the same buffer behind it are not part of it.
TEST(FindFrom, SeesNothingPastTheEndOfItsText) {
    const std::string_view buffer = "abcab";
    const std::string_view text = buffer.substr(0, 4); // "abca"
    EXPECT_EQ(tirvokal::text::find_from(2, text, "ab"), 0);
    EXPECT_EQ(tirvokal::text::find_from(4, text, "ab"), 0);
    EXPECT_EQ(tirvokal::text::find_from(4, text, "a"), 4);
    EXPECT_EQ(tirvokal::text::find_from(2, buffer, "ab"), 4);
}

struct CutCase {
    std::string_view text;
    std::int64_t argument;
    std::string_view expected;
};

void check_cuts(const char* name, std::string_view (*cut)(std::string_view, std::int64_t),
                const std::vector<CutCase>& cases) {
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string(name) + "(" + visible(c.text) + ", " + std::to_string(c.argument) + ")");
        EXPECT_EQ(visible(cut(c.text, c.argument)), visible(c.expected));
    }
}

TEST(Cuts, LeftPart) {
    check_cuts("left_part", tirvokal::text::left_part,
               {
                   {"abc", 0, ""},
                   {"abc", -2, ""},
                   {"abc", min64, ""},
                   {"abc", negative_wraps_to_2, ""},
                   {"abc", 1, "a"},
                   {"abc", 2, "ab"},
                   {"abc", 3, "abc"},
                   {"abc", 10, "abc"},
                   {"abc", huge, "abc"},
                   {"abc", wraps_to_1, "abc"},
                   {"abc", max64, "abc"},
                   {"", 1, ""},
                   {"", 0, ""},
                   {"", -1, ""},
                   {"", huge, ""},
                   // count = length - 1 drops the last byte; of one byte nothing is left.
                   {"ab", 1, "a"},
                   {"a", 0, ""},
                   {"a\0b"sv, 2, "a\0"sv},
                   {"\0\0\0"sv, 3, "\0\0\0"sv},
               });
}

TEST(Cuts, RightPart) {
    check_cuts("right_part", tirvokal::text::right_part,
               {
                   {"abc", 1, "c"},
                   {"abc", 2, "bc"},
                   {"abc", 3, "abc"},
                   {"abc", 5, "abc"},
                   {"abc", huge, "abc"},
                   {"abc", wraps_to_1, "abc"},
                   {"abc", max64, "abc"},
                   {"abc", 0, ""},
                   {"abc", -1, ""},
                   {"abc", min64, ""},
                   {"abc", negative_wraps_to_1, ""},
                   {"", 1, ""},
                   {"", 0, ""},
                   {"", huge, ""},
                   {"\0b\0"sv, 2, "b\0"sv},
                   {"a\xff", 1, "\xff"},
               });
}

TEST(Cuts, RestFrom) {
    check_cuts("rest_from", tirvokal::text::rest_from,
               {
                   {"abc", 1, "abc"},
                   {"abc", 2, "bc"},
                   {"abc", 3, "c"},
                   // One past the end and beyond: empty.
                   {"abc", 4, ""},
                   {"abc", 5, ""},
                   {"abc", huge, ""},
                   {"abc", wraps_to_2, ""},
                   {"abc", max64, ""},
                   // Below 1: empty, not the whole text.
                   {"abc", 0, ""},
                   {"abc", -1, ""},
                   {"abc", min64, ""},
                   {"abc", negative_wraps_to_1, ""},
                   {"", 1, ""},
                   {"", 0, ""},
                   {"", 2, ""},
                   {"a\0b"sv, 2, "\0b"sv},
                   {"\0"sv, 1, "\0"sv},
               });
}

TEST(Concatenation, BytesOfBothInOrder) {
    struct Case {
        std::string_view a;
        std::string_view b;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"a", "", "a"},
        {"", "b", "b"},
        {"ab", "cd", "abcd"},
        {"a\0"sv, "\0b"sv, "a\0\0b"sv},
        {"\0"sv, ""sv, "\0"sv},
        {"\xff", "\x80", "\xff\x80"},
        {"x\r\n", "\r\n", "x\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("concatenation(" + visible(c.a) + ", " + visible(c.b) + ")");
        EXPECT_EQ(visible(tirvokal::text::concatenation(c.a, c.b)), visible(c.expected));
    }
    // Both arguments may be views of the same bytes.
    const std::string same = "ab\0"s;
    EXPECT_EQ(visible(tirvokal::text::concatenation(same, same)), visible("ab\0ab\0"sv));
}

TEST(Length, CountsEveryByte) {
    struct Case {
        std::string_view text;
        std::int64_t expected;
    };
    const std::string long_text(100000, '\0');
    const Case cases[] = {
        {"", 0}, {"abc", 3}, {"\0"sv, 1}, {"a\0b\0"sv, 4}, {"\xff\x80", 2}, {long_text, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length(" + visible(c.text.substr(0, 16)) + "...)");
        EXPECT_EQ(tirvokal::text::length(c.text), c.expected);
    }
}

TEST(Equality, SameLengthAndSameBytes) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool expected;
    };
    const Case cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"a\0b"sv, "a\0b"sv, true}, {"a", "A", false},
        {"ab", "abc", false}, {"", "\0"sv, false},  {"a\0"sv, "a", false},      {"a\0b"sv, "a\0c"sv, false},
        {" a", "a", false},   {"a ", "a", false},   {"\xe4", "\xc4", false},    {"\x80", "\x00"sv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("equality(" + visible(c.a) + ", " + visible(c.b) + ")");
        EXPECT_EQ(tirvokal::text::equality(c.a, c.b), c.expected);
        EXPECT_EQ(tirvokal::text::equality(c.b, c.a), c.expected);
    }
}

TEST(Trims, OnlyBlanksAtTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view end_trimmed;
        std::string_view start_trimmed;
    };
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" ", "", ""},
        {"x", "x", "x"},
        {" x y ", " x y", "x y "},
        {"  ab  cd  ", "  ab  cd", "ab  cd  "},
        // Tab, CR, LF, NUL and 0xA0 are ordinary bytes.
        {"a\t", "a\t", "a\t"},
        {"\ta", "\ta", "\ta"},
        {" \t ", " \t", "\t "},
        {"x \r", "x \r", "x \r"},
        {"\n x", "\n x", "\n x"},
        {"\0 "sv, "\0"sv, "\0 "sv},
        {" \0"sv, " \0"sv, "\0"sv},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("trims of " + visible(c.text));
        EXPECT_EQ(visible(tirvokal::text::trim_end(c.text)), visible(c.end_trimmed));
        EXPECT_EQ(visible(tirvokal::text::trim_start(c.text)), visible(c.start_trimmed));
    }
    // The argument string is trimmed at its end, then at its start.
    EXPECT_EQ(tirvokal::text::trim_start(tirvokal::text::trim_end(" x y ")), "x y");
}

TEST(ArgumentJoin, OneBlankBetweenNeighbours) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a b"},
        {{"a", "b", "c"}, "a b c"},
        // A blank inside an argument is indistinguishable from one between two.
        {{"a b"}, "a b"},
        // An empty argument contributes no bytes but keeps its blanks.
        {{"x", "", "y"}, "x  y"},
        {{"", ""}, " "},
        {{"", "", ""}, "  "},
        {{""}, ""},
        {{"", "a"}, " a"},
        {{"a", ""}, "a "},
        {{" a ", " b "}, " a   b "},
        {{"a\0b"sv, "\t"}, "a\0b \t"sv},
        {{"'my", "file'"}, "'my file'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string_view argument : c.arguments) {
            shown += visible(argument) + " ";
        }
        SCOPED_TRACE("argument_join of " + std::to_string(c.arguments.size()) + " arguments: " + shown);
        EXPECT_EQ(visible(tirvokal::text::argument_join(c.arguments)), visible(c.expected));
    }
}

} // namespace
