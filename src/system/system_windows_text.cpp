// The Windows seam's texts: the system's UTF-16 as the modules hold it
// (UTF-8 that also carries a surrogate without its partner), and a text of
// the command line in the ANSI code page, in which the texts are compared
// with an input of bytes and shown on the console.
#include "system/system.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace tirvokal::system {
namespace {

bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Decodes the modules' form of a UTF-16 text, handing each unit to `put`;
// false for bytes that are no such form: no UTF-8, and no surrogate pair
// written as two three-byte forms (it has a four-byte one, and would not
// come back as it was).
template <class Put> bool decode(std::string_view text, Put put) {
    bool after_high_surrogate = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            put(static_cast<wchar_t>(lead));
            after_high_surrogate = false;
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        std::uint32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - at < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        if (point < least || point > 0x10FFFF || (after_high_surrogate && is_low_surrogate(point))) {
            return false;
        }
        if (point >= 0x10000) {
            put(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
            put(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FFu)));
        } else {
            put(static_cast<wchar_t>(point));
        }
        after_high_surrogate = is_high_surrogate(point);
        at += length;
    }
    return true;
}

// The ANSI code page's bytes of `wide`; `exact` is false where a character
// has no form there and the code page's default character (?) stands in.
// No best fit: a character never becomes another that looks like it.
std::string ansi_of(const std::wstring& wide, bool& exact) {
    exact = true;
    if (wide.empty()) {
        return {};
    }
    const UINT page = GetACP();
    const int units = static_cast<int>(wide.size());
    // UTF-8 as the ANSI code page takes neither flag: there every character
    // has a form but a surrogate without its partner.
    DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* const used = page == CP_UTF8 ? nullptr : &used_default;
    int size = WideCharToMultiByte(page, flags, wide.data(), units, nullptr, 0, nullptr, used);
    if (size == 0) {
        exact = false;
        flags = 0;
        size = WideCharToMultiByte(page, flags, wide.data(), units, nullptr, 0, nullptr, nullptr);
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, flags, wide.data(), units, bytes.data(), size, nullptr, used);
    exact = exact && used_default == FALSE;
    return bytes;
}

} // namespace

std::string utf8_of(std::wstring_view wide) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t at = 0; at < wide.size(); ++at) {
        std::uint32_t point = static_cast<std::uint16_t>(wide[at]);
        if (is_high_surrogate(point) && at + 1 < wide.size() &&
            is_low_surrogate(static_cast<std::uint16_t>(wide[at + 1]))) {
            point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint16_t>(wide[at + 1]) - 0xDC00);
            ++at;
        }
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

int utf16_of(std::string_view text, std::wstring& wide) {
    try {
        wide.clear();
        wide.reserve(text.size());
        return decode(text, [&wide](wchar_t unit) { wide += unit; }) ? 0 : EILSEQ;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

bool utf16_into(std::string_view text, wchar_t* buffer, std::size_t capacity) {
    std::size_t length = 0;
    const bool decoded = decode(text, [&](wchar_t unit) {
        if (length < capacity) {
            buffer[length] = unit;
        }
        ++length;
    });
    if (!decoded || length >= capacity) {
        return false;
    }
    buffer[length] = L'\0';
    return true;
}

const char* error_text(int error) {
    // The runtime's table ends with the errors of C; the POSIX ones that the
    // program meets take the texts they have there.
    switch (error) {
    case ELOOP:
        return "Too many levels of symbolic links";
    case EOPNOTSUPP:
    case ENOTSUP:
        return "Operation not supported";
    case EOVERFLOW:
        return "Value too large for defined data type";
    case ENODATA:
        return "No data available";
    default:
        return std::strerror(error);
    }
}

std::optional<std::string> byte_form(std::string_view text) {
    std::wstring wide;
    if (const int error = utf16_of(text, wide); error != 0) {
        if (error == ENOMEM) {
            throw std::bad_alloc();
        }
        return std::nullopt;
    }
    bool exact = false;
    std::string bytes = ansi_of(wide, exact);
    if (!exact) {
        return std::nullopt;
    }
    return bytes;
}

std::string console_form(std::string_view text) {
    std::wstring wide;
    if (const int error = utf16_of(text, wide); error != 0) {
        if (error == ENOMEM) {
            throw std::bad_alloc();
        }
        return std::string(text);
    }
    bool exact = false;
    return ansi_of(wide, exact);
}

} // namespace tirvokal::system
