// Standard output on Windows: a console window, whose screen buffer is
// written cell by cell by the layout rules, or a byte stream (a file, a pipe,
// anything else). Which of the two is decided at the first print; a console
// whose geometry can no longer be read is written as a byte stream from then on.
#include "cli/console_device.h"
#include "cli/console_layout.h"
#include "system/system.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <vector>

namespace tirvokal::cli {
namespace {

enum class Kind { undecided, window, stream };

// Process-wide console state. `geometry` and `attributes` are those read
// after the last print, valid while `kind` is window.
struct ConsoleState {
    Kind kind = Kind::undecided;
    HANDLE out = INVALID_HANDLE_VALUE;
    layout::Geometry geometry;
    WORD attributes = 0;
};
ConsoleState console;

bool read_geometry() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(console.out, &info) == 0) {
        return false;
    }
    layout::Geometry& g = console.geometry;
    g.width = info.dwSize.X;
    g.height = info.dwSize.Y;
    g.cursor = {info.dwCursorPosition.X, info.dwCursorPosition.Y};
    g.window_left = info.srWindow.Left;
    g.window_top = info.srWindow.Top;
    g.window_right = info.srWindow.Right;
    g.window_bottom = info.srWindow.Bottom;
    console.attributes = info.wAttributes;
    return true;
}

void decide_kind() {
    // With processed input the console itself turns Ctrl+C into an interrupt.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode) != 0) {
        SetConsoleMode(in, mode | ENABLE_PROCESSED_INPUT);
    }
    console.out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool window = console.out != INVALID_HANDLE_VALUE && console.out != nullptr && read_geometry() &&
                        console.geometry.window_bottom > console.geometry.window_top &&
                        console.geometry.width > 1;
    console.kind = window ? Kind::window : Kind::stream;
}

// A file or pipe: the output file's full-write loop, on the descriptor the C
// runtime made from the same standard handle.
bool write_stream(std::string_view bytes) {
    return system::write_all(1, bytes.data(), bytes.size()) == 0;
}

COORD coord(layout::Position at) {
    return {static_cast<SHORT>(at.column), static_cast<SHORT>(at.row)};
}

// The cells of the window, written again where they are. A console whose
// window moved shows the buffer's rows there (the Windows console does);
// Wine's console in a terminal leaves the terminal's rows as they were, and
// shows the right ones only where cells are written. Nothing in the buffer
// changes, and a console that shows them already shows nothing new.
void show_again(const SMALL_RECT& window) {
    const COORD size{static_cast<SHORT>(window.Right - window.Left + 1),
                     static_cast<SHORT>(window.Bottom - window.Top + 1)};
    std::vector<CHAR_INFO> shown;
    try {
        shown.resize(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y));
    } catch (const std::bad_alloc&) {
        return; // the window moved all the same
    }
    SMALL_RECT area = window;
    if (ReadConsoleOutputA(console.out, shown.data(), size, {0, 0}, &area) != 0) {
        area = window;
        WriteConsoleOutputA(console.out, shown.data(), size, {0, 0}, &area);
    }
}

bool carry_out(const layout::Operation& operation) {
    const layout::Geometry& g = console.geometry;
    switch (operation.kind) {
    case layout::OperationKind::cells: {
        std::vector<CHAR_INFO> cells(operation.text.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            cells[i].Char.AsciiChar = operation.text[i];
            cells[i].Attributes = console.attributes;
        }
        const auto last =
            static_cast<SHORT>(operation.at.column + static_cast<std::int32_t>(cells.size()) - 1);
        SMALL_RECT area{static_cast<SHORT>(operation.at.column), static_cast<SHORT>(operation.at.row), last,
                        static_cast<SHORT>(operation.at.row)};
        return WriteConsoleOutputA(console.out, cells.data(), {static_cast<SHORT>(cells.size()), 1}, {0, 0},
                                   &area) != 0;
    }
    case layout::OperationKind::beep:
        Beep(1000, 250);
        return true;
    case layout::OperationKind::scroll: {
        const std::int32_t rows = std::min(operation.count, g.height);
        // The rows that stay move to the top (a destination above the buffer
        // is not taken by every console).
        if (rows < g.height) {
            const SMALL_RECT staying{0, static_cast<SHORT>(rows), static_cast<SHORT>(g.width - 1),
                                     static_cast<SHORT>(g.height - 1)};
            CHAR_INFO blank;
            blank.Char.AsciiChar = ' ';
            blank.Attributes = console.attributes;
            if (ScrollConsoleScreenBufferA(console.out, &staying, nullptr, {0, 0}, &blank) == 0) {
                return false;
            }
        }
        // The freed rows explicitly, whatever the scroll left in them.
        const COORD first_freed{0, static_cast<SHORT>(g.height - rows)};
        const auto freed = static_cast<DWORD>(g.width) * static_cast<DWORD>(rows);
        DWORD done = 0;
        return FillConsoleOutputCharacterA(console.out, ' ', freed, first_freed, &done) != 0 &&
               FillConsoleOutputAttribute(console.out, console.attributes, freed, first_freed, &done) != 0;
    }
    case layout::OperationKind::move_window: {
        const SMALL_RECT window{static_cast<SHORT>(operation.at.column), static_cast<SHORT>(operation.at.row),
                                static_cast<SHORT>(operation.at.column + g.window_right - g.window_left),
                                static_cast<SHORT>(operation.at.row + g.window_bottom - g.window_top)};
        if (SetConsoleWindowInfo(console.out, TRUE, &window) != 0) {
            show_again(window);
        }
        return true; // a window that cannot move still shows the text
    }
    case layout::OperationKind::place_cursor:
        return SetConsoleCursorPosition(console.out, coord(operation.at)) != 0;
    }
    return false;
}

bool write_window(std::string_view bytes) {
    bool written = true;
    try {
        for (const layout::Operation& operation : layout::lay_out(console.geometry, bytes)) {
            if (!carry_out(operation)) {
                written = false;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        written = false; // no memory to lay the print out: it is dropped like a failed write
    }
    // The user may have moved or resized the window; a console that no longer
    // answers gets the bytes of later prints as a stream.
    if (!read_geometry()) {
        console.kind = Kind::stream;
    }
    return written;
}

} // namespace

bool write_console(std::string_view bytes) {
    if (console.kind == Kind::undecided) {
        decide_kind();
    }
    return console.kind == Kind::window ? write_window(bytes) : write_stream(bytes);
}

} // namespace tirvokal::cli
