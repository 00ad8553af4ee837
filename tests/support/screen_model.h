// A plain model of a console's screen buffer for the tests: the layout
// rules' operations carried out on cells in memory, as the Windows console
// binding carries them out on a real window.
#pragma once

#include "cli/console_layout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace screen_model {

using tirvokal::cli::layout::Geometry;
using tirvokal::cli::layout::Operation;

// The geometry after the operations have been carried out.
Geometry after(const Geometry& geometry, const std::vector<Operation>& operations);

// A plain screen buffer: every cell's byte and attributes, row by row.
struct Cell {
    char byte = ' ';
    std::uint16_t attributes = 0;
};

struct Screen {
    Geometry geometry;
    std::uint16_t attributes = 0; // the current colours
    std::vector<Cell> cells;      // width * height, row-major
    std::int64_t beeps = 0;
};

// A blank screen buffer of this size, with the window showing its top rows.
Screen blank_screen(std::int32_t width, std::int32_t height, std::int32_t window_height,
                    std::uint16_t attributes = 7);

// Lays out `bytes` and applies the operations to the screen.
void print_on(Screen& screen, std::string_view bytes);

// Row `row` of the screen as its bytes.
std::string row_text(const Screen& screen, std::int32_t row);

} // namespace screen_model
