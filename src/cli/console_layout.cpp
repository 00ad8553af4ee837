// The console window's layout rules.
#include "cli/console_layout.h"

#include <algorithm>

namespace tirvokal::cli::layout {
namespace {

constexpr char bel = 7;
constexpr char bs = 8;
constexpr char tab = 9;
constexpr char lf = 10;
constexpr char cr = 13;
constexpr std::int32_t tab_width = 8;

// The layout of one print under way. Invariants: 0 <= cursor.column < width
// and 0 <= cursor.row < height; `run` holds the cells written since the last
// operation, all in the cursor's row, ending just left of the cursor.
struct Layout {
    Geometry geometry;
    std::vector<Operation> operations;
    std::string run;
    Position run_start;

    void flush_run() {
        if (!run.empty()) {
            operations.push_back({OperationKind::cells, run_start, std::move(run), 0});
            run.clear();
        }
    }

    // The cursor goes to the first column of the next row: the window follows
    // it down, and past the buffer's last row the content scrolls up.
    void next_row() {
        flush_run();
        Geometry& g = geometry;
        g.cursor.column = 0;
        if (g.cursor.row + 1 < g.height) {
            ++g.cursor.row;
            if (g.cursor.row > g.window_bottom) {
                const std::int32_t shift = g.cursor.row - g.window_bottom;
                g.window_top += shift;
                g.window_bottom += shift;
            }
            return;
        }
        // The cursor stays in the last row, which the scroll has blanked.
        if (!operations.empty() && operations.back().kind == OperationKind::scroll) {
            ++operations.back().count;
        } else {
            operations.push_back({OperationKind::scroll, {}, {}, 1});
        }
        const std::int32_t window_rows = g.window_bottom - g.window_top;
        g.window_bottom = g.height - 1;
        g.window_top = std::max(0, g.window_bottom - window_rows);
    }

    void put(char byte) {
        if (run.empty()) {
            run_start = geometry.cursor;
        }
        run.push_back(byte);
        if (++geometry.cursor.column == geometry.width) {
            next_row();
        }
    }

    // The window moves as little as it must to show the cursor.
    void show_cursor() {
        Geometry& g = geometry;
        const auto follow = [](std::int32_t at, std::int32_t& low, std::int32_t& high) {
            if (at < low) {
                high -= low - at;
                low = at;
            } else if (at > high) {
                low += at - high;
                high = at;
            }
        };
        follow(g.cursor.row, g.window_top, g.window_bottom);
        follow(g.cursor.column, g.window_left, g.window_right);
    }
};

// A geometry from the console is taken as it comes, but kept inside the
// rules' invariants: a cursor outside the buffer is brought to its edge.
Geometry settled(Geometry g) {
    g.cursor.column = std::clamp(g.cursor.column, 0, g.width - 1);
    g.cursor.row = std::clamp(g.cursor.row, 0, g.height - 1);
    if (g.window_right < g.window_left) {
        g.window_right = g.window_left;
    }
    if (g.window_bottom < g.window_top) {
        g.window_bottom = g.window_top;
    }
    return g;
}

} // namespace

std::vector<Operation> lay_out(const Geometry& geometry, std::string_view bytes) {
    if (geometry.width < 1 || geometry.height < 1) {
        return {};
    }
    Layout layout{settled(geometry), {}, {}, {}};
    const Position window_at{layout.geometry.window_left, layout.geometry.window_top};
    for (const char byte : bytes) {
        switch (byte) {
        case bel:
            layout.flush_run();
            layout.operations.push_back({OperationKind::beep, {}, {}, 0});
            break;
        case bs:
            layout.flush_run();
            if (layout.geometry.cursor.column > 0) {
                --layout.geometry.cursor.column;
            }
            break;
        case tab:
            for (std::int32_t blanks = tab_width - layout.geometry.cursor.column % tab_width; blanks > 0;
                 --blanks) {
                layout.put(' ');
            }
            break;
        case lf:
            layout.next_row();
            break;
        case cr:
            layout.flush_run();
            layout.geometry.cursor.column = 0;
            break;
        default:
            layout.put(byte);
        }
    }
    layout.flush_run();
    layout.show_cursor();
    const Geometry& g = layout.geometry;
    if (g.window_left != window_at.column || g.window_top != window_at.row) {
        layout.operations.push_back({OperationKind::move_window, {g.window_left, g.window_top}, {}, 0});
    }
    layout.operations.push_back({OperationKind::place_cursor, g.cursor, {}, 0});
    return std::move(layout.operations);
}

} // namespace tirvokal::cli::layout
