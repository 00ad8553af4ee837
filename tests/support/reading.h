// Lines out of a reader one at a time, for tests and fuzzers that look at
// single lines: a long line, which the reader hands out by its place in the
// file, is read back whole here (the program itself never holds one).
#pragma once

#include "input/input.h"

#include <string>
#include <string_view>

namespace reading {

enum class LineStatus { line, end, failed };

struct LineResult {
    LineStatus status;
    std::string_view line; // valid until the next call
    int error = 0;
};

// The bytes of a long line, or an errno.
struct LongLineBytes {
    std::string bytes;
    int error = 0;
};
LongLineBytes read_long_line(const tirvokal::input::LineReader& reader, tirvokal::input::LongLine line);

class LineByLine {
public:
    explicit LineByLine(tirvokal::input::LineReader& reader) : reader_(reader) {}
    LineResult next();

private:
    tirvokal::input::LineReader& reader_;
    tirvokal::input::Lines pending_; // the run of lines not yet cut into single lines
    std::string long_line_;          // the last long line, read back whole
};

} // namespace reading
