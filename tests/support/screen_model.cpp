// The plain screen model: each operation of the layout rules applied to the
// cells in memory.
#include "screen_model.h"

#include <algorithm>
#include <cassert>

namespace screen_model {

using namespace tirvokal::cli::layout;

// Works on a copy and applies the operations in order, so the last move or cursor placement wins.
// Other kinds leave the geometry as it is, and width and height never change.
Geometry after(const Geometry& geometry, const std::vector<Operation>& operations) {
    Geometry g = geometry;
    for (const Operation& operation : operations) {
        if (operation.kind == OperationKind::move_window) {
            // The far edges shift by the distance from the old left and top, so they must be
            // updated before those are overwritten. A window over columns 0 to 79 moved to column
            // 5 gets right edge 79 + 5 - 0 = 84 and keeps its size.
            g.window_right += operation.at.column - g.window_left;
            g.window_bottom += operation.at.row - g.window_top;
            g.window_left = operation.at.column;
            g.window_top = operation.at.row;
        } else if (operation.kind == OperationKind::place_cursor) {
            g.cursor = operation.at;
        }
    }
    return g;
}

Screen blank_screen(std::int32_t width, std::int32_t height, std::int32_t window_height,
                    std::uint16_t attributes) {
    Screen screen;
    screen.geometry.width = width;
    screen.geometry.height = height;
    // Window edges are inclusive: a width of 80 gives right edge 79.
    screen.geometry.window_right = width - 1;
    screen.geometry.window_bottom = window_height - 1;
    screen.attributes = attributes;
    screen.cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                        Cell{' ', attributes});
    return screen;
}

// The whole layout is computed from the geometry before printing. Cells are then written at the
// positions the operations carry, not at the cursor.
void print_on(Screen& screen, std::string_view bytes) {
    const std::vector<Operation> operations = lay_out(screen.geometry, bytes);
    const auto width = static_cast<std::size_t>(screen.geometry.width);
    const auto cell_at = [&](Position at) {
        return screen.cells.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(at.row) * width +
                                                                  static_cast<std::size_t>(at.column));
    };
    for (const Operation& operation : operations) {
        switch (operation.kind) {
        case OperationKind::cells:
            // A run must end within its row; a longer one would spill into the next row, or past
            // the last cell.
            assert(operation.at.column + static_cast<std::int64_t>(operation.text.size()) <=
                   screen.geometry.width);
            std::transform(operation.text.begin(), operation.text.end(), cell_at(operation.at),
                           [&](char byte) {
                               return Cell{byte, screen.attributes};
                           });
            break;
        case OperationKind::beep:
            ++screen.beeps;
            break;
        case OperationKind::scroll: {
            // Capped so that `moved` is at most the end of the cells; at the full height nothing
            // moves and every cell is blanked.
            const auto rows = std::min(operation.count, screen.geometry.height);
            const auto moved = cell_at({0, rows});
            std::move(moved, screen.cells.end(), screen.cells.begin());
            // Blanks as many cells as were scrolled off: with width 4, height 3 and count 1, eight
            // cells move up and the last four are filled.
            std::fill(screen.cells.end() - (moved - screen.cells.begin()), screen.cells.end(),
                      Cell{' ', screen.attributes});
            break;
        }
        // These change no cells; after() applies them below.
        case OperationKind::move_window:
        case OperationKind::place_cursor:
            break;
        }
    }
    screen.geometry = after(screen.geometry, operations);
}

// `row` counts from 0 in the buffer, not the window, and is not checked. Trailing blanks are kept,
// so the result is always `width` bytes long.
std::string row_text(const Screen& screen, std::int32_t row) {
    std::string text;
    const auto begin = static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.geometry.width);
    for (std::size_t i = 0; i < static_cast<std::size_t>(screen.geometry.width); ++i) {
        text.push_back(screen.cells[begin + i].byte);
    }
    return text;
}

} // namespace screen_model
