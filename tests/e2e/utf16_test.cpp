// UTF-16 input, through the built program: a file that starts with a mark
// is rewritten on units, in its own byte order, against the plain model of
// the unit job (tests/support/models.h) and, for a few inputs, against bytes
// written out by hand. Texts that are not UTF-8 are refused for it (and only
// for it); pipes, lines longer than the block and blocks of every size (their
// edges inside units and inside the units' shapes) give what a file gives.
#include "models.h"
#include "runner.h"
#include "typical_run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;

// The file's bytes of `units` in one order, the mark in front.
std::string le(std::u16string_view units, bool mark = true) {
    std::string bytes = mark ? "\xFF\xFE" : "";
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}
std::string be(std::u16string_view units, bool mark = true) {
    std::string bytes = mark ? "\xFE\xFF" : "";
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

struct Texts {
    std::string search, find, before, after;
};

std::u16string units_of(std::string_view utf8) {
    std::u16string units;
    // The model's texts: the test's own conversion of the UTF-8 it writes.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto first = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? first : first & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            value = value << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (value >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(value);
        }
        i += length;
    }
    return units;
}

std::string model_out(std::string_view input, const Texts& texts, model::Counters& counters) {
    return model::units_output_of(input, units_of(texts.search), units_of(texts.find), units_of(texts.before),
                                  units_of(texts.after), counters);
}

std::string summary(const model::Counters& counts) {
    const auto line = [](std::string_view label, std::int64_t count) {
        return std::string(label) + std::to_string(count) + "\r\n";
    };
    return line("Lines total:  ", counts.lines_total) + line("Lines found:  ", counts.lines_found) +
           line("Found:        ", counts.found_count) + line("Lines limit:  ", counts.lines_limit) +
           line("After:        ", counts.after_count) + line("Before:       ", counts.before_count);
}

Result run_on(const Scratch& scratch, std::string_view input, const Texts& texts,
              std::vector<std::string> environment = {}, bool through_pipe = false) {
    Invocation invocation;
    const std::string file = through_pipe ? "/dev/stdin" : "data.txt";
    // An empty parameter is written as two apostrophes.
    const auto argument = [](const std::string& text) { return text.empty() ? std::string("''") : text; };
    invocation.arguments = {file, argument(texts.search), argument(texts.find), argument(texts.before),
                            argument(texts.after)};
    if (through_pipe) {
        invocation.stdin_bytes = std::string(input);
    } else {
        invocation.input = std::string(input);
    }
    invocation.environment = std::move(environment);
    return e2e::run(scratch, invocation);
}

// The program's output and counts are the model's.
testing::AssertionResult as_model(const Result& result, std::string_view input, const Texts& texts) {
    model::Counters counts;
    const std::string expected = model_out(input, texts, counts);
    if (result.ending() != "exit 0") {
        return testing::AssertionFailure() << result.ending() << "\n" << e2e::escaped(result.stdout_bytes);
    }
    if (auto same = e2e::same_bytes(expected, result.out.value_or("(none)")); !same) {
        return same << "\ninput " << e2e::escaped(input);
    }
    const std::string console = result.stdout_bytes;
    const std::size_t at = console.find("Lines total:");
    return e2e::same_bytes(summary(counts), at == std::string::npos ? console : console.substr(at));
}

// Inputs and the bytes they must give, written out by hand; every one of them
// is the model's too.
TEST(Utf16, RewritesUnitsInTheFilesOrder) {
    const Texts typical{"x", "=", "L", "R"};
    struct Case {
        const char* what;
        std::string input;
        Texts texts;
        std::string out;
    };
    const Case cases[] = {
        {"little-endian", le(u"a x = x\r\nx"), typical, le(u"a L = R\r\nR\r\n")},
        {"big-endian", be(u"a x = x\r\nx"), typical, be(u"a L = R\r\nR\r\n")},
        {"a mark alone: one empty line", le(u""), typical, le(u"\r\n")},
        {"a mark and one unit", be(u"x"), typical, be(u"R\r\n")},
        {"a unit 0A00 and 0D00 are no line end", le(u"x\u0A00\u0D00x"), typical, le(u"R\u0A00\u0D00R\r\n")},
        {"CR CR LF goes, a third CR stays", le(u"x\r\r\nx\r\r\r\n"), typical, le(u"R\r\nR\r\r\n")},
        {"001A ends the data", be(u"x\nx\u001Ax\n"), typical, be(u"R\r\nR\r\n")},
        {"a 1A byte in a unit does not", le(u"x\u1A1Ax\n"), typical, le(u"R\u1A1AR\r\n")},
        {"the last line loses its NULs, then one CR", le(std::u16string(u"x\r\r\0\0", 5)), typical,
         le(u"R\r\r\n")},
        {"an odd last byte ends the output", le(u"x\n") + "\x41", typical, le(u"R\r\n") + "\x41"},
        {"an odd byte behind 001A goes with the rest", le(u"x\u001A") + "\x41", typical, le(u"R\r\n")},
        {"a mark and an odd byte", be(u"") + std::string(1, '\0'), typical,
         be(u"\r\n") + std::string(1, '\0')},
        {"lone surrogates pass unchanged", le(u"\xD800x=\xDC00x"), typical, le(u"\xD800L=\xDC00R\r\n")},
        {"a match needs whole units: none in 78 00 across two",
         le(std::u16string(u"\u7800\0x", 3)),
         {"x", "", "", "R"},
         le(std::u16string(u"\u7800\0R\r\n", 5))},
        {"texts beyond the BMP are surrogate pairs",
         le(u"\U0001F600=\U0001F600\U0001F601"),
         {"\xF0\x9F\x98\x80", "=", "\xE2\x82\xAC", "\xC3\xA9"},
         le(u"\u20AC=\u00E9\U0001F601\r\n")},
        {"a find beyond the BMP",
         be(u"x\U0001F600x\n\U0001F600x"),
         {"x", "\xF0\x9F\x98\x80", "B", "A"},
         be(u"B\U0001F600A\r\n\U0001F600A\r\n")},
        {"half a pair in the file is no match for the whole",
         le(u"\xD83D\u0041"),
         {"\xF0\x9F\x98\x80", "", "", "A"},
         le(u"\xD83D\u0041\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scratch scratch;
        const Result result = run_on(scratch, c.input, c.texts);
        e2e::expect_clean(result);
        EXPECT_TRUE(e2e::same_bytes(c.out, result.out.value_or("(none)")));
        EXPECT_TRUE(as_model(result, c.input, c.texts));
    }
}

// Only the first two bytes tell: a mark anywhere else, or a UTF-8 mark, is
// bytes as ever, texts that are not UTF-8 included.
TEST(Utf16, WithoutTheMarkInFrontTheInputIsBytes) {
    const Texts texts{"x", "\xFF", "L", "R"};
    for (const std::string& input :
         {std::string("\xEF\xBB\xBFx\n"), std::string("a\xFF\xFEx\x00\n", 6), std::string("\xFF"),
          std::string("\xFE\xFE"
                      "x")}) {
        const Scratch scratch;
        const Result result = run_on(scratch, input, texts);
        e2e::expect_clean(result);
        model::Counters counts;
        EXPECT_TRUE(e2e::same_bytes(
            model::output_of(input, texts.search, texts.find, texts.before, texts.after, counts),
            result.out.value_or("(none)")));
    }
}

// Each text is checked, in order, and the first that is not UTF-8 is named;
// nothing is written and an old output stays.
TEST(Utf16, TextsThatAreNotUtf8AreRefused) {
    const struct {
        Texts texts;
        const char* named;
    } cases[] = {
        {{"\xFF", "=", "L", "R"}, "search"},         {{"x", "\xC3", "L", "R"}, "find"},
        {{"x", "=", "\xED\xA0\x80", "R"}, "before"}, {{"x", "=", "L", "\xC0\xAF"}, "after"},
        {{"x", "\xE2\x82", "\xFF", "R"}, "find"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const Scratch scratch;
        Invocation invocation;
        invocation.arguments = {"data.txt", c.texts.search, c.texts.find, c.texts.before, c.texts.after};
        invocation.input = le(u"x = x\n");
        invocation.existing_out = "old";
        const Result result = e2e::run(scratch, invocation);
        e2e::expect_clean(result);
        EXPECT_EQ(result.ending(), "exit 1");
        EXPECT_EQ(e2e::last_line(result.stdout_bytes),
                  "The " + std::string(c.named) +
                      " string isn't valid UTF-8, as a UTF-16 input file needs. STOP.");
        EXPECT_EQ(result.out, "old");
    }
}

// A UTF-16 file of units mostly from the texts and the line ends, a few of
// every other kind (lone surrogates, pairs, units whose bytes look like line
// ends), with an odd last byte at times.
std::string random_input(std::mt19937& random, bool little) {
    static const char16_t units[] = {u'a', u'a', u'b',   u'=',   u'=',   u' ',   u'\r',  u'\n',  u'\n', 0x00,
                                     0x1A, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x0A0D, 0x0D0A, 0x6100, 0x3D00};
    std::u16string text;
    const std::size_t length = random() % 400;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = units[random() % std::size(units)];
        if (unit == 0x1A && random() % 4 != 0) {
            continue; // 001A ends the data: rare
        }
        text += unit;
    }
    std::string input = little ? le(text) : be(text);
    if (random() % 5 == 0) {
        input += static_cast<char>(random());
    }
    return input;
}

// Against the model, with blocks of every size (odd ones too, so that reads
// end inside units), workers or none, from a file or a pipe.
TEST(Utf16, AgreesWithTheModelOfTheUnitJob) {
    std::mt19937 random(2816);
    const Texts jobs[] = {
        {"a", "=", "\xC3\xA9", ""},
        {"ab", "b=", "=", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", "a", "x", "yy"},
        {"a", "\xE2\x82\xAC", "\xE2\x82\xAC", "B"},
        {"=", "=", "a", "a=a"},
    };
    for (int round = 0; round < 40; ++round) {
        const std::string input = random_input(random, random() % 2 == 0);
        const Texts& texts = jobs[random() % std::size(jobs)];
        const std::size_t block = 16 + random() % 100;
        const bool pipe = random() % 4 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(block) +
                     (pipe ? ", pipe" : ""));
        const Scratch scratch;
        const Result result = run_on(scratch, input, texts,
                                     {"TIRVOKAL_TEST_BLOCK=" + std::to_string(block),
                                      "TIRVOKAL_TEST_WORKERS=" + std::to_string(random() % 4)},
                                     pipe);
        ASSERT_TRUE(as_model(result, input, texts));
    }
}

// A line far longer than the block, from a file and through a pipe, in both
// orders: the memory stays the block's and the line comes out whole.
TEST(Utf16, LinesLongerThanTheBlock) {
    std::u16string line;
    for (int i = 0; i < 50000; ++i) {
        line += i % 97 == 0 ? u'x' : i == 30000 ? u'=' : i % 11 == 0 ? u'\u20AC' : u'a';
    }
    const Texts texts{"x", "=", "\xE2\x82\xAC", "R"};
    for (const bool little : {true, false}) {
        const std::u16string text = u"x=x\n" + line + u"\r\n" + line;
        const std::string input = little ? le(text) : be(text);
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(little ? "little" : "big") + (pipe ? ", pipe" : ", file"));
            const Scratch scratch;
            const Result result = run_on(scratch, input, texts, {"TIRVOKAL_TEST_BLOCK=4099"}, pipe);
            e2e::expect_clean(result);
            EXPECT_TRUE(as_model(result, input, texts));
        }
    }
}

} // namespace
