// Plain models of what the program must do, written for clarity rather than
// speed, against which the fast code is checked (tests and fuzzers).
#pragma once

#include "run/run.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// find-from by a plain scan of every start position.
std::int64_t find_from(std::int64_t start, std::string_view text, std::string_view pattern);

// The lines of an input file: its data ends at the first 0x1A; a line ends at
// LF, and up to two CRs in front of the LF go with it; data that does not end
// with LF gives a last line without its trailing NUL bytes and then one CR;
// empty data gives one empty line.
std::vector<std::string> lines_of(std::string_view file_bytes);

// The positional replacement literally: after each replacement the line is
// rebuilt and `find` is searched again from position 1 of the rebuilt line.
std::string rewrite_line(std::string_view line, std::string_view search, std::string_view find,
                         std::string_view before, std::string_view after, run::Counters& counters);

// The whole output file for an input file's bytes.
std::string output_of(std::string_view file_bytes, std::string_view search, std::string_view find,
                      std::string_view before, std::string_view after, run::Counters& counters);

} // namespace model
