// Units and unit bytes: the checked way from UTF-8 to units for the texts,
// and the two loops between a file's units and their unit bytes, which every
// byte of a UTF-16 input and output passes. Text is mostly units below 0x80,
// which the vector lanes take sixteen at a time; the rest goes unit by unit.
#include "text/units.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tirvokal::text {
namespace {

// Goes through unsigned char because a plain char may be signed: a byte from 0x80 up would turn
// into a huge unsigned value and fail the range tests on lead bytes.
unsigned byte_at(const char* bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// Reads two bytes without a bounds check, so the caller makes sure that at + 1 is inside the
// input. The bytes 41 00 are 0x0041 in little order and 0x4100 in big order.
char16_t unit_at(const char* file_bytes, std::size_t at, ByteOrder order) {
    const unsigned first = byte_at(file_bytes, at);
    const unsigned second = byte_at(file_bytes, at + 1);
    return static_cast<char16_t>(order == ByteOrder::little ? first | second << 8 : first << 8 | second);
}

void put_unit(char* out, char16_t unit, ByteOrder order) {
    const auto low = static_cast<char>(unit & 0xFF);
    const auto high = static_cast<char>(unit >> 8);
    out[0] = order == ByteOrder::little ? low : high;
    out[1] = order == ByteOrder::little ? high : low;
}

// There is no length of four: a surrogate is measured like any other unit from 0x800 up, so each
// half of a pair takes three bytes of its own.
std::size_t shape_length(char16_t unit) {
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

// Expects the length that shape_length gives for the same unit and writes that many bytes. 0x20AC
// becomes E2 82 AC, and the lone surrogate 0xD83D becomes ED A0 BD.
void put_shape(char* out, char16_t unit, std::size_t length) {
    if (length == 1) {
        out[0] = static_cast<char>(unit);
    } else if (length == 2) {
        out[0] = static_cast<char>(0xC0 | unit >> 6);
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out[0] = static_cast<char>(0xE0 | unit >> 12);
        out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    }
}

bool following(unsigned byte) {
    return (byte & 0xC0) == 0x80;
}

// The unit of the shape at in[at], and its length; 0 where the shape is cut
// off by the end of the input.
std::size_t read_shape(const char* in, std::size_t size, std::size_t at, char16_t& unit) {
    const unsigned first = byte_at(in, at);
    // Bytes 0x80 to 0xBF and those from 0xF0 up start no shape here; they get length 1 and become
    // units of their own value.
    const std::size_t length = first < 0x80                    ? 1
                               : first >= 0xC0 && first < 0xE0 ? 2
                               : first >= 0xE0 && first < 0xF0 ? 3
                                                               : 1;
    for (std::size_t i = 1; i < length; ++i) {
        // The end is tested before each byte is read, but only once the bytes before it have
        // passed: E2 82 at the end is cut off (0), while E2 41 at the end is already known to be
        // no shape.
        if (at + i >= size) {
            return 0;
        }
        if (!following(byte_at(in, at + i))) {
            // Only the first byte is used up, so the one that broke the shape is read afresh: E2
            // 41 gives the units 0x00E2 and 0x0041.
            unit = static_cast<char16_t>(first); // no shape: the byte as a unit of its own
            return 1;
        }
    }
    if (length == 1) {
        unit = static_cast<char16_t>(first);
    } else if (length == 2) {
        unit = static_cast<char16_t>((first & 0x1F) << 6 | (byte_at(in, at + 1) & 0x3F));
    } else {
        // For E2 82 AC this is 0x2000 | 0x80 | 0x2C, which is 0x20AC.
        unit = static_cast<char16_t>((first & 0x0F) << 12 | (byte_at(in, at + 1) & 0x3F) << 6 |
                                     (byte_at(in, at + 2) & 0x3F));
    }
    return length;
}

} // namespace

std::optional<ByteOrder> mark_order(std::string_view first_two) {
    if (first_two.size() < 2) {
        return std::nullopt;
    }
    if (first_two[0] == '\xFF' && first_two[1] == '\xFE') {
        return ByteOrder::little;
    }
    if (first_two[0] == '\xFE' && first_two[1] == '\xFF') {
        return ByteOrder::big;
    }
    return std::nullopt;
}

std::string_view mark_of(ByteOrder order) {
    return order == ByteOrder::little ? std::string_view("\xFF\xFE", 2) : std::string_view("\xFE\xFF", 2);
}

// One bad byte refuses the whole text, and no partial result comes back. An empty text is valid
// and gives an empty string of units, which callers must tell apart from nullopt.
std::optional<std::u16string> units_of_utf8(std::string_view utf8) {
    std::u16string units;
    // No form yields more units than it has bytes (four bytes give two units), so this reservation
    // is enough for the whole loop.
    units.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned first = byte_at(utf8.data(), i);
        if (first < 0x80) {
            units.push_back(static_cast<char16_t>(first));
            ++i;
            continue;
        }
        // The lengths and the bounds of the second byte that rule out the
        // overlong forms, the surrogates and what lies beyond 10FFFF.
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // C0 and C1 could only start overlong forms of values below 0x80, so they fall through to
        // the refusal, as do stray following bytes and leads from F5 up.
        if (first >= 0xC2 && first <= 0xDF) {
            length = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            length = 3;
            // E0 A0 80 is 0x800, the least value that needs three bytes; a lower second byte would
            // be overlong. ED 9F BF is 0xD7FF, the last value before the surrogates.
            low = first == 0xE0 ? 0xA0 : 0x80;
            high = first == 0xED ? 0x9F : 0xBF;
        } else if (first >= 0xF0 && first <= 0xF4) {
            length = 4;
            // F0 90 80 80 is 0x10000 and F4 8F BF BF is 0x10FFFF, the two ends of the four-byte
            // range.
            low = first == 0xF0 ? 0x90 : 0x80;
            high = first == 0xF4 ? 0x8F : 0xBF;
        } else {
            return std::nullopt;
        }
        // Has to come before the second byte is read, which may lie past the end.
        if (i + length > utf8.size()) {
            return std::nullopt;
        }
        const unsigned second = byte_at(utf8.data(), i + 1);
        if (second < low || second > high) {
            return std::nullopt;
        }
        // Keeps the value bits of the lead: the mask is 0x1F for length 2, 0x0F for 3 and 0x07 for
        // 4.
        std::uint32_t value = first & (0xFFU >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byte_at(utf8.data(), i + k);
            if (!following(next)) {
                return std::nullopt;
            }
            value = value << 6 | (next & 0x3F);
        }
        if (value >= 0x10000) {
            // The 20 bits left are split ten and ten: 0x1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 | value >> 10));
            units.push_back(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
        i += length;
    }
    return units;
}

std::string unit_bytes_of(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * most_unit_bytes);
    // put_shape writes up to three bytes, so most_unit_bytes must not be less than 3.
    char shape[most_unit_bytes];
    for (const char16_t unit : units) {
        const std::size_t length = shape_length(unit);
        put_shape(shape, unit, length);
        bytes.append(shape, length);
    }
    return bytes;
}

// Text up to 0xFFFF comes back byte for byte; a four-byte form comes back as six bytes, three for
// each surrogate of its pair.
std::optional<std::string> unit_bytes_of_utf8(std::string_view utf8) {
    const std::optional<std::u16string> units = units_of_utf8(utf8);
    if (!units) {
        return std::nullopt;
    }
    return unit_bytes_of(*units);
}

// Stops at the first unit that does not fit or when fewer than two bytes are left. An odd last
// byte stays unconsumed, so the caller must go by `consumed` to know where to resume.
Transcoded decode_units_plain(const char* file_bytes, std::size_t size, ByteOrder order, char* out,
                              std::size_t space) {
    Transcoded done{0, 0};
    while (done.consumed + 2 <= size) {
        const char16_t unit = unit_at(file_bytes, done.consumed, order);
        const std::size_t length = shape_length(unit);
        // Only whole shapes are written, which keeps `written` within `space` and this subtraction
        // from wrapping.
        if (space - done.written < length) {
            break;
        }
        put_shape(out + done.written, unit, length);
        done.written += length;
        done.consumed += 2;
    }
    return done;
}

// Takes no space argument: `out` must have room for two bytes per input byte, the case of one-byte
// shapes. A shape cut off by the end is left unconsumed for the caller to present again with its
// remaining bytes.
Transcoded encode_units_plain(const char* in, std::size_t size, ByteOrder order, char* out) {
    Transcoded done{0, 0};
    while (done.consumed < size) {
        char16_t unit = 0;
        const std::size_t length = read_shape(in, size, done.consumed, unit);
        if (length == 0) {
            break;
        }
        put_unit(out + done.written, unit, order);
        done.written += 2;
        done.consumed += length;
    }
    return done;
}

#if defined(__SSE2__)

namespace {

__m128i swap_halves(__m128i units) {
    return _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
}

} // namespace

// Sixteen units at a time while they are all below 0x80: two loads packed
// into one store. A lane of others goes unit by unit.
Transcoded decode_units(const char* file_bytes, std::size_t size, ByteOrder order, char* out,
                        std::size_t space) {
    Transcoded done{0, 0};
    // Covers bits 7 to 15 of a unit, which are all zero exactly when the unit is below 0x80.
    const __m128i above_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (done.consumed + 32 <= size && space - done.written >= 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(file_bytes + done.consumed));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(file_bytes + done.consumed + 16));
        // The lanes are read as little-endian numbers, so big-order units are swapped before the
        // mask and the packing can work on their values.
        if (order == ByteOrder::big) {
            first = swap_halves(first);
            second = swap_halves(second);
        }
        const __m128i high = _mm_and_si128(_mm_or_si128(first, second), above_ascii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) == 0xFFFF) {
            // Packing saturates to 0 through 255, so units below 0x80 pass unchanged.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done.written), _mm_packus_epi16(first, second));
            done.consumed += 32;
            done.written += 16;
            continue;
        }
        // The loop promises only 16 bytes of space, while sixteen units can take 48, so the real
        // remainder is passed on. As 32 bytes are whole units, only a lack of space can end the
        // lane early.
        const Transcoded lane = decode_units_plain(file_bytes + done.consumed, 32, order, out + done.written,
                                                   space - done.written);
        done.consumed += lane.consumed;
        done.written += lane.written;
        if (lane.consumed < 32) {
            return done; // the space is full
        }
    }
    // Also takes over when input is plentiful but fewer than 16 bytes of space remain, and fills
    // those as far as whole shapes fit.
    const Transcoded tail = decode_units_plain(file_bytes + done.consumed, size - done.consumed, order,
                                               out + done.written, space - done.written);
    return {done.consumed + tail.consumed, done.written + tail.written};
}

// Sixteen unit bytes at a time while they are all below 0x80: one load
// widened into two stores. Other shapes go one by one up to the lane's end
// (or the end of the shape that crosses it).
Transcoded encode_units(const char* in, std::size_t size, ByteOrder order, char* out) {
    Transcoded done{0, 0};
    const __m128i zero = _mm_setzero_si128();
    while (done.consumed + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done.consumed));
        // movemask gathers the top bit of each byte, so 0 means that all sixteen are below 0x80.
        if (_mm_movemask_epi8(bytes) == 0) {
            const bool little = order == ByteOrder::little;
            // Interleaving with zeros makes the units, and the operand order sets the byte order:
            // 41 becomes 41 00 in little and 00 41 in big.
            const __m128i low = little ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpacklo_epi8(zero, bytes);
            const __m128i high = little ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpackhi_epi8(zero, bytes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done.written), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done.written + 16), high);
            done.consumed += 16;
            done.written += 32;
            continue;
        }
        const std::size_t lane_end = done.consumed + 16;
        while (done.consumed < lane_end) {
            char16_t unit = 0;
            // The bound is the input's size, not lane_end, so a shape across the lane's end is
            // read whole. The next lane then starts up to two bytes later, again at the start of a
            // shape.
            const std::size_t length = read_shape(in, size, done.consumed, unit);
            if (length == 0) {
                // Only the end of the input cuts a shape off, so there is nothing left for the
                // tail to do.
                return done;
            }
            put_unit(out + done.written, unit, order);
            done.written += 2;
            done.consumed += length;
        }
    }
    const Transcoded tail =
        encode_units_plain(in + done.consumed, size - done.consumed, order, out + done.written);
    return {done.consumed + tail.consumed, done.written + tail.written};
}

#else

// Without SSE2 the plain loops do all the work, with the same results and the same rules for space
// and leftover bytes.
Transcoded decode_units(const char* file_bytes, std::size_t size, ByteOrder order, char* out,
                        std::size_t space) {
    return decode_units_plain(file_bytes, size, order, out, space);
}

Transcoded encode_units(const char* in, std::size_t size, ByteOrder order, char* out) {
    return encode_units_plain(in, size, order, out);
}

#endif

} // namespace tirvokal::text
