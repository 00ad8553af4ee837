// Units and unit bytes: the texts' UTF-8 taken or refused, the shapes there
// and back for every unit, and the vector loops against the plain ones on
// random units (all orders, space cut anywhere, shapes cut off at the end).
#include "text/units.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

namespace text = tirvokal::text;
using text::ByteOrder;

std::string file_bytes_of(std::u16string_view units, ByteOrder order) {
    std::string bytes;
    for (const char16_t unit : units) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        bytes += order == ByteOrder::little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST(Units, MarkTellsTheOrder) {
    EXPECT_EQ(text::mark_order("\xFF\xFE"), ByteOrder::little);
    EXPECT_EQ(text::mark_order("\xFE\xFF"), ByteOrder::big);
    EXPECT_EQ(text::mark_order("\xFF"), std::nullopt);
    EXPECT_EQ(text::mark_order("\xEF\xBB"), std::nullopt);
    EXPECT_EQ(text::mark_order(""), std::nullopt);
    EXPECT_EQ(text::mark_of(ByteOrder::little), "\xFF\xFE");
    EXPECT_EQ(text::mark_of(ByteOrder::big), "\xFE\xFF");
}

TEST(Units, Utf8IsTakenOrRefused) {
    struct Case {
        std::string_view utf8;
        std::optional<std::u16string> units;
    };
    const Case cases[] = {
        {"", u""},
        {std::string_view("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // outside the BMP: a pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"}, // the last value
        {"\xC2\x80", u"\u0080"},             // the first two-byte value
        {"\xC1\xBF", std::nullopt},          // overlong
        {"\xE0\x9F\xBF", std::nullopt},      // overlong
        {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong
        {"\xED\xA0\x80", std::nullopt},      // a surrogate
        {"\xED\xBF\xBF", std::nullopt},      // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // beyond 10FFFF
        {"\xF5\x80\x80\x80", std::nullopt},  // no such first byte
        {"\x80", std::nullopt},              // a stray following byte
        {"a\xC3", std::nullopt},             // cut off
        {"\xE2\x82", std::nullopt},          // cut off
        {"\xE2\x28\xA1", std::nullopt},      // a following byte missing
        {"\xFF\xFE", std::nullopt},          // a mark's bytes are no UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
        EXPECT_EQ(text::units_of_utf8(c.utf8), c.units);
    }
}

TEST(Units, UnitBytesAreUtf8ForTheBmpAndThreeBytesASurrogate) {
    EXPECT_EQ(text::unit_bytes_of(u"a\u00E9\u20AC"), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(text::unit_bytes_of(std::u16string(u"\n\r\x1A\0", 4)), std::string("\n\r\x1A\0", 4));
    EXPECT_EQ(text::unit_bytes_of(u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(text::unit_bytes_of(u"\u07FF\u0800"), "\xDF\xBF\xE0\xA0\x80");
}

// Every unit, lone surrogates included, in both orders: there and back.
TEST(Units, EveryUnitGoesThereAndBack) {
    std::u16string all;
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        all.push_back(static_cast<char16_t>(unit));
    }
    const std::string expected_bytes = text::unit_bytes_of(all);
    for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
        const std::string file = file_bytes_of(all, order);
        std::string bytes(file.size() / 2 * text::most_unit_bytes, '\0');
        const auto decoded = text::decode_units(file.data(), file.size(), order, bytes.data(), bytes.size());
        EXPECT_EQ(decoded.consumed, file.size());
        bytes.resize(decoded.written);
        EXPECT_EQ(bytes, expected_bytes);
        std::string back(bytes.size() * text::most_file_bytes_per_unit_byte, '\0');
        const auto encoded = text::encode_units(bytes.data(), bytes.size(), order, back.data());
        EXPECT_EQ(encoded.consumed, bytes.size());
        back.resize(encoded.written);
        EXPECT_EQ(back, file);
    }
}

TEST(Units, OddLastByteAndCutShapesAreLeftAlone) {
    const std::string file("a\0b\0c", 5);
    char out[16];
    const auto decoded = text::decode_units(file.data(), file.size(), ByteOrder::little, out, sizeof out);
    EXPECT_EQ(decoded.consumed, 4U);
    EXPECT_EQ(std::string_view(out, decoded.written), "ab");
    // Space for the one-byte shape, not the three-byte one behind it.
    const std::string wide = file_bytes_of(u"a\u20AC", ByteOrder::big);
    const auto short_space = text::decode_units(wide.data(), wide.size(), ByteOrder::big, out, 3);
    EXPECT_EQ(short_space.consumed, 2U);
    EXPECT_EQ(short_space.written, 1U);
    const std::string_view cut = "a\xE2\x82";
    const auto encoded = text::encode_units(cut.data(), cut.size(), ByteOrder::little, out);
    EXPECT_EQ(encoded.consumed, 1U);
    EXPECT_EQ(std::string_view(out, encoded.written), std::string_view("a\0", 2));
    // Bytes that are no shape come back as units of their value.
    const std::string_view stray = "\x80\xF8\xC3x";
    const auto odd = text::encode_units(stray.data(), stray.size(), ByteOrder::big, out);
    EXPECT_EQ(odd.consumed, stray.size());
    EXPECT_EQ(std::string_view(out, odd.written), std::string_view("\0\x80\0\xF8\0\xC3\0x", 8));
}

// Random units, mostly below 0x80 in long runs (the vector lanes' case) and
// some of every other kind, at every space: the vector loops give what the
// plain ones give.
TEST(Units, VectorLoopsAreThePlainOnes) {
    std::mt19937 random(28);
    const char16_t others[] = {0x00,   0x0A,   0x0D,   0x1A,   0x7F,   0x80,   0xFF,   0x100,  0x7FF, 0x800,
                               0x0A0D, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, 0xFFFF, 0x0A00, 0x8000};
    for (int round = 0; round < 300; ++round) {
        std::u16string units;
        const std::size_t length = random() % 200;
        const unsigned other_share = random() % 4 == 0 ? 50 : 3; // percent
        for (std::size_t i = 0; i < length; ++i) {
            units.push_back(random() % 100 < other_share ? others[random() % std::size(others)]
                                                         : static_cast<char16_t>(0x20 + random() % 0x5F));
        }
        for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
            std::string file = file_bytes_of(units, order);
            if (random() % 2 == 0) {
                file.push_back('\x55'); // an odd last byte
            }
            const std::size_t space =
                random() % 3 == 0 ? random() % (units.size() * 3 + 1) : units.size() * 3;
            std::string fast(space + 1, '\x5A');
            std::string plain(space + 1, '\x5A');
            const auto a = text::decode_units(file.data(), file.size(), order, fast.data(), space);
            const auto b = text::decode_units_plain(file.data(), file.size(), order, plain.data(), space);
            ASSERT_EQ(a.consumed, b.consumed) << round;
            ASSERT_EQ(a.written, b.written) << round;
            ASSERT_EQ(fast, plain) << round; // nothing beyond the space
            // Back, with the end cut anywhere.
            const std::size_t cut = random() % (b.written + 1);
            std::string fast_back(cut * 2, '\0');
            std::string plain_back(cut * 2, '\0');
            const auto c = text::encode_units(plain.data(), cut, order, fast_back.data());
            const auto d = text::encode_units_plain(plain.data(), cut, order, plain_back.data());
            ASSERT_EQ(c.consumed, d.consumed) << round;
            ASSERT_EQ(c.written, d.written) << round;
            ASSERT_EQ(fast_back.substr(0, c.written), plain_back.substr(0, d.written)) << round;
            ASSERT_EQ(plain_back.substr(0, d.written), file.substr(0, d.written)) << round;
        }
    }
}

} // namespace
