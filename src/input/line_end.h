// The line-end rule, in the one place that every reader of line ends takes it
// from: the reader and its long scan, the plain copy loop, the vector copy
// loops and the fused loops. A line ends at LF, and the one or two CRs right in front of that LF go
// with it (a third CR stays in the line). The data's last line, which has no
// LF, loses its trailing run of NUL bytes and then one CR.
//
// Everything here has internal linkage: the vector kernels are built for
// several instruction sets, and a copy of these functions built for one of them
// must never be merged with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tirvokal::input {
namespace {

// The most CRs in front of an LF that go with it.
constexpr std::size_t crs_taken_by_lf = 2;

// The rule on the raw bytes of a run, where the line starts at `line_start`
// and its LF is at `lf`, as two tests for the copy loops, which ask them at
// every LF: whether no CR goes with the LF (one test for a line that ends in
// LF alone), and, where one does, whether a second one goes too.
constexpr bool no_cr_goes_with_lf(const char* bytes, std::size_t line_start, std::size_t lf) {
    return lf == line_start || bytes[lf - 1] != '\r';
}
constexpr bool second_cr_goes_with_lf(const char* bytes, std::size_t line_start, std::size_t lf) {
    return lf - 1 > line_start && bytes[lf - 2] == '\r';
}

// The same on a chunk's masks, bit i for its byte i, where `cr_one_in_front`
// and `cr_two_in_front` mark the bytes one or two places behind a CR of the
// run: the LFs that gain a CR, and those with which a second CR goes.
constexpr std::uint32_t lfs_gaining_a_cr(std::uint32_t lfs, std::uint32_t cr_one_in_front) {
    return lfs & ~cr_one_in_front;
}
constexpr std::uint32_t lfs_losing_a_cr(std::uint32_t lfs, std::uint32_t cr_one_in_front,
                                        std::uint32_t cr_two_in_front) {
    return lfs & cr_one_in_front & cr_two_in_front;
}

// How many CRs go with the LF at `lf`.
constexpr std::size_t crs_going_with_lf(const char* bytes, std::size_t line_start, std::size_t lf) {
    if (no_cr_goes_with_lf(bytes, line_start, lf)) {
        return 0;
    }
    return second_cr_goes_with_lf(bytes, line_start, lf) ? crs_taken_by_lf : 1;
}

// The same, given the line's bytes in front of the LF (its last two bytes are
// enough).
constexpr std::size_t crs_going_with_lf(std::string_view in_front) {
    return crs_going_with_lf(in_front.data(), 0, in_front.size());
}

// The line without its line end, of the bytes in front of its LF.
constexpr std::string_view without_line_end(std::string_view in_front) {
    in_front.remove_suffix(crs_going_with_lf(in_front));
    return in_front;
}

// The data's last line, which has no LF, without its trailing NUL bytes and
// then one CR.
constexpr std::string_view without_unterminated_end(std::string_view tail) {
    const std::size_t kept = tail.find_last_not_of('\0');
    tail = tail.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
    if (!tail.empty() && tail.back() == '\r') {
        tail.remove_suffix(1);
    }
    return tail;
}

} // namespace
} // namespace tirvokal::input
