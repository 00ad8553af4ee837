// Plain models of what the program must do, written for clarity rather than
// speed, against which the fast code is checked (tests and fuzzers).
#pragma once

#include "run/run.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The six counts as the rules name them, each counted on its own, so that the
// program's counts are checked against independent ones.
struct Counters {
    std::int64_t lines_total = 0;
    std::int64_t lines_found = 0;
    std::int64_t found_count = 0;
    std::int64_t lines_limit = 0;
    std::int64_t after_count = 0;
    std::int64_t before_count = 0;
};

// Whether the program's counts are the model's; its after_count stands for
// both "Lines limit" and "After".
inline bool same_counts(const tirvokal::rewrite::Counters& got, const Counters& model) {
    return got.lines_total == model.lines_total && got.lines_found == model.lines_found &&
           got.found_count == model.found_count && got.after_count == model.lines_limit &&
           got.after_count == model.after_count && got.before_count == model.before_count;
}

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
                         std::string_view before, std::string_view after, Counters& counters);

// The whole output file for an input file's bytes.
std::string output_of(std::string_view file_bytes, std::string_view search, std::string_view find,
                      std::string_view before, std::string_view after, Counters& counters);

// The same job on 16-bit units, for a file that starts with a mark (FF FE
// little-endian, FE FF big-endian), written on units directly: the units in
// the file's order behind the mark; data that ends at unit 001A; lines that
// end at unit 000A with up to two units 000D in front; the last line without
// its trailing units 0000 and then one 000D; every line rewritten on units
// and ended by 000D 000A; the mark first and an odd last byte of the file
// (when no 001A came before it) last. The texts are units.
// The lines of such a file, as units.
std::vector<std::u16string> unit_lines_of(std::string_view file_bytes);
std::string units_output_of(std::string_view file_bytes, std::u16string_view search, std::u16string_view find,
                            std::u16string_view before, std::u16string_view after, Counters& counters);

} // namespace model
