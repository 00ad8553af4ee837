// The cuts, trims, comparison and joining of texts. Every bound is clamped the
// way callers expect: an out-of-range count or position yields the empty text.
#include "text/text.h"

#include <cstring>

namespace tirvokal::text {

// Shifts the 1-based start down by one for find_in and the offset it finds back up by one: "abc"
// in "abcabc" from start 2 is searched from offset 1, found at offset 3 and returned as 4.
std::int64_t find_from(std::int64_t start, std::string_view text, std::string_view pattern) {
    const auto n = static_cast<std::int64_t>(text.size());
    const auto m = static_cast<std::int64_t>(pattern.size());
    // A start below 1 has to be turned away before the cast below, where start - 1 would wrap to a
    // huge offset.
    if (n == 0 || m == 0 || start < 1 || start > n || m > n) {
        return 0;
    }
    Finder finder = make_finder(pattern);
    const std::size_t found = find_in(finder, text, static_cast<std::size_t>(start - 1));
    return found == std::string_view::npos ? 0 : static_cast<std::int64_t>(found) + 1;
}

std::string_view left_part(std::string_view text, std::int64_t count) {
    if (count <= 0) {
        return {};
    }
    // The count is positive here, so the unsigned comparison is exact; it is made in 64 bits,
    // before the count is narrowed to size_t.
    return text.substr(0, static_cast<std::uint64_t>(count) < text.size() ? static_cast<std::size_t>(count)
                                                                          : text.size());
}

std::string_view right_part(std::string_view text, std::int64_t count) {
    if (count <= 0) {
        return {};
    }
    if (static_cast<std::uint64_t>(count) >= text.size()) {
        return text;
    }
    // The return above keeps this subtraction from wrapping: the last 2 of 5 bytes start at offset
    // 3.
    return text.substr(text.size() - static_cast<std::size_t>(count));
}

std::string_view rest_from(std::string_view text, std::int64_t start) {
    if (start < 1 || static_cast<std::uint64_t>(start) > text.size()) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(start - 1));
}

std::string concatenation(std::string_view a, std::string_view b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a);
    joined.append(b);
    return joined;
}

std::int64_t length(std::string_view text) {
    return static_cast<std::int64_t>(text.size());
}

bool equality(std::string_view a, std::string_view b) {
    return a == b;
}

std::string_view trim_end(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view trim_start(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Blanks alone, or an empty text, give npos, and substr(npos) would throw std::out_of_range.
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string argument_join(std::span<const std::string_view> arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            // An empty argument still gets its blank: "a", "" and "b" join with two blanks between
            // a and b.
            joined.push_back(' ');
        }
        joined.append(arguments[i]);
    }
    return joined;
}

} // namespace tirvokal::text
