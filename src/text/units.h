// UTF-16 text as the rewriting takes it. A file that starts with a byte-order
// mark is read as 16-bit units in that order, and the rewriting runs on its
// *unit bytes*: each unit on its own as one to three bytes in the shape of
// UTF-8 (a surrogate, paired or lone, as three bytes of its own). These
// shapes form a prefix code whose first bytes never occur as following bytes,
// and whose bytes below 0x80 stand only for the units below 0x80, so:
// - unit bytes match unit bytes exactly where the units match, at the same
//   places in the same order;
// - the units 000A, 000D, 001A and 0000 are the bytes LF, CR, 0x1A and NUL,
//   and nothing else is;
// and the byte job on unit bytes is the same job on units, every rule of it.
// Going there and back loses nothing: any sequence of units, lone surrogates
// included, comes back as it was.
//
// The four texts come as UTF-8 and are checked: a text that is not valid
// UTF-8 has no units.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tirvokal::text {

enum class ByteOrder { little, big };

// The order a mark announces: FF FE little-endian, FE FF big-endian; none for
// any other two bytes (or fewer).
std::optional<ByteOrder> mark_order(std::string_view first_two);

// The two bytes of the mark for `order`.
std::string_view mark_of(ByteOrder order);

// The units of `utf8`, or none where it is not valid UTF-8 (a stray or
// missing following byte, an overlong form, a surrogate, a value beyond
// 10FFFF).
std::optional<std::u16string> units_of_utf8(std::string_view utf8);

// The unit bytes of `units`.
std::string unit_bytes_of(std::u16string_view units);

// The unit bytes of the units of `utf8`: how a text is taken for a UTF-16
// input; none where it is not valid UTF-8.
std::optional<std::string> unit_bytes_of_utf8(std::string_view utf8);

// The most unit bytes one unit takes, and the most file bytes one unit byte
// gives back (a one-byte shape, as a unit of two bytes).
constexpr std::size_t most_unit_bytes = 3;
constexpr std::size_t most_file_bytes_per_unit_byte = 2;

struct Transcoded {
    std::size_t consumed; // bytes taken from the input
    std::size_t written;  // bytes written to the output
};

// The units of `file_bytes` (the file's bytes in `order`; an odd last byte is
// left alone) as unit bytes into out[0, space), as many units as fit whole.
// The plain loop, and the same with vector lanes where the build has them.
Transcoded decode_units(const char* file_bytes, std::size_t size, ByteOrder order, char* out,
                        std::size_t space);
Transcoded decode_units_plain(const char* file_bytes, std::size_t size, ByteOrder order, char* out,
                              std::size_t space);

// The unit bytes in[0, size) back into units in the file's `order`, into
// `out`, which holds most_file_bytes_per_unit_byte * size bytes; a shape cut
// off at the end is left alone (consumed stops in front of it). Bytes that
// are no shape (unit bytes never hold them) each give the unit of their
// value, so that no byte is lost. The plain loop, and the same with vector
// lanes where the build has them.
Transcoded encode_units(const char* in, std::size_t size, ByteOrder order, char* out);
Transcoded encode_units_plain(const char* in, std::size_t size, ByteOrder order, char* out);

} // namespace tirvokal::text
