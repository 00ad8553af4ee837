// The console window's layout rules on the plain screen model: each case
// prints bytes on a small blank screen and compares every row, the cursor and
// the window's top row afterwards.
#include "cli/console_layout.h"
#include "screen_model.h"

#include <gtest/gtest.h>

namespace {
using namespace tirvokal::cli::layout;
using namespace screen_model;

// One row of the table below, filled by position, so the order of the fields matters. `bytes` only
// views its text; the cases pass string literals, which outlive the registered tests.
struct LayoutCase {
    const char* name;
    std::int32_t width, height, window_height;
    std::string_view bytes;
    std::vector<std::string> rows; // every row of the buffer, blanks trimmed on the right
    Position cursor;
    std::int32_t window_top;
    // Last and defaulted, so a case without BEL can leave it out and still checks that nothing
    // sounded.
    std::int64_t beeps = 0;
};

// For a row of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
// row is erased and compares equal to "".
std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name; without it a
// failure would dump the struct's raw bytes.
void PrintTo(const LayoutCase& layout_case, std::ostream* out) {
    *out << layout_case.name;
}

// Only the TEST_P uses this class; the plain TESTs below share its name but derive from
// testing::Test, and the table's tests are listed under Bytes/Layout.
class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, PlacesEveryByte) {
    const LayoutCase& c = GetParam();
    Screen screen = blank_screen(c.width, c.height, c.window_height);
    print_on(screen, c.bytes);
    std::vector<std::string> rows;
    for (std::int32_t row = 0; row < c.height; ++row) {
        rows.push_back(trimmed(row_text(screen, row)));
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(screen.geometry.cursor.column, c.cursor.column);
    EXPECT_EQ(screen.geometry.cursor.row, c.cursor.row);
    EXPECT_EQ(screen.geometry.window_top, c.window_top);
    // window_bottom is the last row inside the window, so a window of 3 rows has a difference of
    // 2.
    EXPECT_EQ(screen.geometry.window_bottom - screen.geometry.window_top, c.window_height - 1)
        << "the window keeps its size";
    EXPECT_EQ(screen.beeps, c.beeps);
}

// On ten columns, a TAB at column 8 gives 8 blanks: two fill the row, six open the next, and X
// lands in column 6. On three rows with a window of two, the four LFs of "a\nb\nc\nd\n" move the
// cursor down twice and then scroll twice, so a and b are lost and the window ends at row 1. The
// case with a NUL gives its length, since a view made from a bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Layout,
    testing::Values(
        LayoutCase{"plain_text", 20, 3, 3, "abc", {"abc", "", ""}, {3, 0}, 0},
        LayoutCase{"tab_at_column_0_is_8_blanks", 20, 3, 3, "\tX", {"        X", "", ""}, {9, 0}, 0},
        LayoutCase{"tab_at_column_5_is_3_blanks", 20, 3, 3, "12345\tX", {"12345   X", "", ""}, {9, 0}, 0},
        LayoutCase{
            "tab_at_a_stop_is_8_blanks", 20, 3, 3, "12345678\tX", {"12345678        X", "", ""}, {17, 0}, 0},
        LayoutCase{
            "tab_blanks_wrap_like_text", 10, 3, 3, "12345678\tX", {"12345678", "      X", ""}, {7, 1}, 0},
        LayoutCase{"bs_never_past_column_0", 20, 3, 3, "\b\bX", {"X", "", ""}, {1, 0}, 0},
        LayoutCase{"bs_moves_left_and_erases_nothing", 20, 3, 3, "abc\b\b", {"abc", "", ""}, {1, 0}, 0},
        LayoutCase{"bs_then_text_overwrites", 20, 3, 3, "abc\bX", {"abX", "", ""}, {3, 0}, 0},
        LayoutCase{"bs_at_column_0_of_a_later_row", 20, 3, 3, "ab\n\bX", {"ab", "X", ""}, {1, 1}, 0},
        LayoutCase{"bel_sounds_and_takes_no_column", 20, 3, 3, "a\ab\a", {"ab", "", ""}, {2, 0}, 0, 2},
        LayoutCase{"cr_returns_to_column_0", 20, 3, 3, "abc\rX", {"Xbc", "", ""}, {1, 0}, 0},
        LayoutCase{
            "lf_alone_starts_the_next_row_at_column_0", 20, 3, 3, "abc\nd", {"abc", "d", ""}, {1, 1}, 0},
        LayoutCase{"cr_lf", 20, 3, 3, "ab\r\ncd\r\n", {"ab", "cd", ""}, {0, 2}, 0},
        LayoutCase{"right_edge_wraps", 5, 3, 3, "abcdefg", {"abcde", "fg", ""}, {2, 1}, 0},
        LayoutCase{
            "a_full_row_leaves_the_cursor_on_the_next", 5, 3, 3, "abcde\r\nX", {"abcde", "", "X"}, {1, 2}, 0},
        LayoutCase{"one_column_buffer", 1, 3, 3, "ab", {"a", "b", ""}, {0, 2}, 0},
        LayoutCase{"window_moves_down_first", 10, 5, 2, "a\nb\nc\n", {"a", "b", "c", "", ""}, {0, 3}, 2},
        LayoutCase{"buffer_scrolls_at_its_end", 10, 3, 2, "a\nb\nc\nd\n", {"c", "d", ""}, {0, 2}, 1},
        LayoutCase{"scroll_by_wrapping", 3, 2, 2, "abcdefgh", {"def", "gh"}, {2, 1}, 0},
        LayoutCase{"many_scrolls_blank_every_freed_row", 10, 3, 3, "a\n\n\n\n\n\n", {"", "", ""}, {0, 2}, 0},
        LayoutCase{"nul_and_high_bytes_are_cells",
                   10,
                   2,
                   2,
                   std::string_view("a\0\xff", 3),
                   {std::string("a\0\xff", 3), ""},
                   {3, 0},
                   0},
        LayoutCase{"empty_print", 10, 2, 2, "", {"", ""}, {0, 0}, 0}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// Cells are numbered row by row, ten to a row. In "ab\tc" the TAB fills columns 2 to 7 and c takes
// 8, so cell 5 is a TAB blank, cell 9 stays unwritten and cell 10 starts the second row.
TEST(Layout, CellsTakeTheCurrentColours) {
    Screen screen = blank_screen(10, 2, 2, 7);
    screen.attributes = 0x1E;
    print_on(screen, "ab\tc\r\n");
    EXPECT_EQ(screen.cells[0].attributes, 0x1E);
    EXPECT_EQ(screen.cells[5].attributes, 0x1E) << "a TAB's blanks are written like text";
    EXPECT_EQ(screen.cells[9].attributes, 7) << "cells not written keep theirs";
    // The freed row of a scroll is blank in the current colours.
    print_on(screen, "x\r\n");
    EXPECT_EQ(row_text(screen, 1), std::string(10, ' '));
    EXPECT_EQ(screen.cells[10].attributes, 0x1E);
}

TEST(Layout, OperationsStayInsideTheBuffer) {
    // A long text on a narrow buffer: every cell run fits its row and the
    // print ends with the cursor placed.
    Geometry g;
    // Right and bottom are inclusive: the window spans all seven columns but two of the four rows.
    // 100 bytes need at least 15 such rows, so the layout has to scroll.
    g.width = 7;
    g.height = 4;
    g.window_right = 6;
    g.window_bottom = 1;
    const auto operations = lay_out(g, std::string(100, 'x') + "\t\ty\a\r\n\b");
    // Must stop the test here, as back() on an empty container is undefined.
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.back().kind, OperationKind::place_cursor);
    for (const Operation& operation : operations) {
        if (operation.kind == OperationKind::cells) {
            EXPECT_GE(operation.at.column, 0);
            // Column plus length is one past the run's last cell, so a full row from column 0
            // gives exactly 7; the row below is an index and must stay under the height.
            EXPECT_LE(operation.at.column + static_cast<std::int32_t>(operation.text.size()), g.width);
            EXPECT_LT(operation.at.row, g.height);
            EXPECT_FALSE(operation.text.empty());
        }
    }
}

TEST(Layout, WindowFollowsACursorOutsideIt) {
    // The user scrolled the window away from the cursor: the print brings
    // the window back to where the text ends.
    Screen screen = blank_screen(10, 20, 5);
    // Row 12 lies below the window's rows 0 to 4. The window moves just far enough to have it as
    // its last row: 12 - 4 = 8.
    screen.geometry.cursor = {0, 12};
    print_on(screen, "abc");
    EXPECT_EQ(screen.geometry.window_top, 8);
    EXPECT_EQ(screen.geometry.window_bottom, 12);
    // Now the window lies below the cursor, so it moves up until row 12 is its first row. The d
    // follows abc because the cursor stayed at column 3 between the prints.
    screen.geometry.window_top = 15;
    screen.geometry.window_bottom = 19;
    print_on(screen, "d");
    EXPECT_EQ(screen.geometry.window_top, 12);
    EXPECT_EQ(row_text(screen, 12).substr(0, 4), "abcd");
}

TEST(Layout, AWindowNarrowerThanTheBufferFollowsTheColumn) {
    Screen screen = blank_screen(40, 3, 3);
    // Ten of the forty columns are visible. Fifteen bytes leave the cursor at column 15 without
    // wrapping, so the window shifts to 6 through 15; the CR then pulls it back to column 0.
    screen.geometry.window_right = 9;
    print_on(screen, std::string(15, 'x'));
    EXPECT_EQ(screen.geometry.window_left, 6);
    EXPECT_EQ(screen.geometry.window_right, 15);
    print_on(screen, "\r");
    EXPECT_EQ(screen.geometry.window_left, 0);
}

TEST(Layout, NoBufferNoOperations) {
    // Not even the closing place_cursor is given, so a caller can't count on a last operation
    // here.
    EXPECT_TRUE(lay_out(Geometry{}, "abc").empty());
}

TEST(Layout, ACursorOutsideTheBufferIsBroughtToItsEdge) {
    Screen screen = blank_screen(5, 2, 2);
    // Column 9, row 9 is brought to column 4, row 1, the last cell of this 5 by 2 buffer. The
    // scroll then carries the written row up to row 0.
    screen.geometry.cursor = {9, 9};
    print_on(screen, "a");
    // The byte lands in the last cell; the wrap past it scrolls the buffer.
    EXPECT_EQ(row_text(screen, 0), "    a");
    EXPECT_EQ(row_text(screen, 1), std::string(5, ' '));
}

} // namespace
