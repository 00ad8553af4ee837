// Byte texts as failure messages show them: every byte visible, so that a
// CR, a NUL or a byte above 0x7F in a wrong result can be told apart, and
// long texts cut to their length and their two ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Printable ASCII as it is, every other byte (and the backslash and the double
// quote, so the quotes around it stay unambiguous) as \xNN, inside double quotes.
inline std::string visible(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f && byte != '\\' && byte != '"') {
            shown.push_back(byte);
        } else {
            shown += "\\x";
            shown.push_back(hex[value >> 4]);
            shown.push_back(hex[value & 0xf]);
        }
    }
    return shown + "\"";
}

// A text of up to `limit` bytes as visible() shows it; a longer one as its
// length and its two ends, so that a failure message stays readable.
inline std::string described(std::string_view bytes, std::size_t limit = 200) {
    if (bytes.size() <= limit) {
        return visible(bytes);
    }
    const std::size_t end = limit / 3 < 40 ? limit / 3 : 40;
    return std::to_string(bytes.size()) + " bytes " + visible(bytes.substr(0, end)) + "..." +
           visible(bytes.substr(bytes.size() - end));
}
