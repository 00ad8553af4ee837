// Where the bytes of a print land on a console window: the rules of an
// ordinary text terminal (TAB stops every 8 columns, BS never past the first
// column, BEL as a tone, CR, LF, wrap at the right edge, the window and then
// the buffer moving at the bottom edge) as a pure function from the screen's
// geometry and the bytes to the console operations that show them. The
// Windows console binding carries the operations out; the tests apply them
// to a plain model of the screen buffer (tests/support/screen_model.h), on
// every platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tirvokal::cli::layout {

struct Position {
    std::int32_t column = 0;
    std::int32_t row = 0;
};

// The geometry of a screen buffer, as the console reports it. The window is
// the visible rectangle, bounds inclusive, inside the buffer.
struct Geometry {
    std::int32_t width = 0;  // the buffer's columns, at least 1
    std::int32_t height = 0; // the buffer's rows, at least 1
    Position cursor;
    std::int32_t window_left = 0;
    std::int32_t window_top = 0;
    std::int32_t window_right = 0;
    std::int32_t window_bottom = 0;
};

enum class OperationKind {
    cells,        // `text` into one row from `at`, in the current colours
    beep,         // a tone of 1000 Hz for 250 ms
    scroll,       // the buffer's content moves up `count` rows; the freed rows become blanks
    move_window,  // the window's top-left corner goes to `at`, its size kept
    place_cursor, // the cursor goes to `at`; always the last operation of a print
};

struct Operation {
    OperationKind kind;
    Position at;
    std::string text;       // cells: printable bytes (TAB already as blanks), never past the row's end
    std::int32_t count = 0; // scroll
};

// The operations that show `bytes` on a screen with this geometry, in order,
// ending with the cursor where the text ended and the window showing it.
// A geometry with an empty buffer gives no operations.
std::vector<Operation> lay_out(const Geometry& geometry, std::string_view bytes);

} // namespace tirvokal::cli::layout
