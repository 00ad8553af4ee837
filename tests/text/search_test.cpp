// The fast search checked against the plain scan of every start position:
// find_from and find_in agree with it on random texts over small alphabets, on
// periodic texts and patterns, and on texts made to spend the quick scan's
// verifying budget so that it hands over to its fallback. Around the 16-byte
// blocks of the vector scan, an occurrence at the very end of a text, right
// after a block, or cut off by the end of the text is where a fault would hide.
#include "models.h"
#include "text/text.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Enough reported disagreements to see the pattern of a fault, without a flood.
constexpr int reported_faults = 10;
// Longer texts are shown by their length and their ends.
constexpr std::size_t shown_whole = 80;

// find_in's question put to the model: the 0-based offset of the leftmost
// occurrence at or after offset `from`, or npos.
std::size_t model_find_in(std::string_view hay, std::string_view pattern, std::size_t from) {
    const std::int64_t found = model::find_from(static_cast<std::int64_t>(from) + 1, hay, pattern);
    return found == 0 ? npos : static_cast<std::size_t>(found - 1);
}

// Compares find_from at every start from -1 to n + 2, and find_in, through one
// finder as the rewriting uses it, at every offset from 0 to n + 1. Returns the
// number of disagreements; each one is reported.
int compare_at_every_start(std::string_view hay, std::string_view pattern) {
    int faults = 0;
    const auto n = static_cast<std::int64_t>(hay.size());
    for (std::int64_t start = -1; start <= n + 2; ++start) {
        const std::int64_t expected = model::find_from(start, hay, pattern);
        const std::int64_t found = tirvokal::text::find_from(start, hay, pattern);
        if (found != expected) {
            ++faults;
            ADD_FAILURE() << "find_from(" << start << ", " << described(hay, shown_whole) << ", "
                          << visible(pattern) << ") is " << found << ", expected " << expected;
        }
    }
    tirvokal::text::Finder finder = tirvokal::text::make_finder(pattern);
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
        const std::size_t expected = model_find_in(hay, pattern, from);
        const std::size_t found = tirvokal::text::find_in(finder, hay, from);
        if (found != expected) {
            ++faults;
            ADD_FAILURE() << "find_in(" << described(hay, shown_whole) << ", " << visible(pattern) << ", "
                          << from << ") is " << found << ", expected " << expected;
        }
    }
    return faults;
}

std::string random_text(std::mt19937_64& random, std::string_view alphabet, std::size_t length) {
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::string made(length, '\0');
    for (char& byte : made) {
        byte = alphabet[letter(random)];
    }
    return made;
}

TEST(Search, AgreesWithThePlainScanOnRandomTexts) {
    using namespace std::string_view_literals;
    // Small alphabets make occurrences, near misses and overlaps frequent; NUL
    // and bytes above 0x7F must behave like any other.
    const std::string_view alphabets[] = {"ab", "abc", "\0\xff"sv, "\x80\x7f\0"sv};
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::size_t> text_length(0, 64);
    std::uniform_int_distribution<std::size_t> pattern_length(1, 8);
    int faults = 0;
    for (const std::string_view alphabet : alphabets) {
        for (int round = 0; round < 300 && faults < reported_faults; ++round) {
            const std::string hay = random_text(random, alphabet, text_length(random));
            for (int kind = 0; kind < 4; ++kind) {
                const std::size_t m = pattern_length(random);
                std::string pattern;
                if (kind % 2 == 0 && m <= hay.size()) {
                    // A piece of the text itself, so that it is found.
                    std::uniform_int_distribution<std::size_t> offset(0, hay.size() - m);
                    pattern = hay.substr(offset(random), m);
                } else {
                    pattern = random_text(random, alphabet, m);
                }
                faults += compare_at_every_start(hay, pattern);
            }
        }
    }
}

TEST(Search, AgreesWithThePlainScanOnPeriodicTexts) {
    const std::string_view periods[] = {"a", "ab", "aab", "aba", "abaab", "abc"};
    int faults = 0;
    for (const std::string_view period : periods) {
        std::string periodic;
        while (periodic.size() < 80) {
            periodic += period;
        }
        for (std::size_t n = 0; n <= 36 && faults < reported_faults; ++n) {
            std::string hay = periodic.substr(0, n);
            // Every piece of the periodic text as a pattern, and each with its
            // last byte spoilt, which makes the longest near misses.
            for (std::size_t offset = 0; offset < period.size(); ++offset) {
                for (std::size_t m = 1; m <= 9; ++m) {
                    std::string pattern = periodic.substr(offset, m);
                    faults += compare_at_every_start(hay, pattern);
                    pattern.back() = pattern.back() == 'a' ? 'b' : 'a';
                    faults += compare_at_every_start(hay, pattern);
                }
            }
        }
    }
}

// Texts on which nearly every position passes the first-and-last-byte test
// and then fails, or on which no position can match though the first byte
// always does. The results must be the same whichever way the scan gets there.
TEST(Search, HostileTextsGiveThePlainScansResults) {
    const std::size_t n = 100000;
    const std::string a_run(n, 'a');
    const std::string a_then_b = std::string(999, 'a') + "b";
    const std::string b_in_the_middle = std::string(500, 'a') + "b" + std::string(499, 'a');
    std::string b_at_the_end_minus_499 = a_run;
    b_at_the_end_minus_499[n - 500] = 'b';
    std::string aabaa_twice = a_run;
    aabaa_twice[60002] = 'b';
    aabaa_twice[n - 3] = 'b';
    std::string ab_run;
    for (std::size_t i = 0; i < n / 2; ++i) {
        ab_run += "ab";
    }
    std::string ab_pattern;
    for (int i = 0; i < 8; ++i) {
        ab_pattern += "ab";
    }
    ab_pattern += "aab";
    const std::string short_run = std::string(2000, 'a') + "b" + std::string(2000, 'a');
    const std::string a_run_b = a_run + "b";
    const std::string ab_run_aab = ab_run + "aab";

    struct Case {
        std::string_view hay;
        std::string_view pattern;
    };
    const Case cases[] = {
        {a_run, "aaaaaaab"},      {a_run_b, "aaaaaaab"},    {a_run, a_then_b},
        {a_run_b, a_then_b},      {a_run, b_in_the_middle}, {b_at_the_end_minus_499, b_in_the_middle},
        {a_run, "aabaa"},         {aabaa_twice, "aabaa"},   {ab_run, ab_pattern},
        {ab_run_aab, ab_pattern}, {short_run, "aabaa"},
    };
    for (const Case& c : cases) {
        const auto length = static_cast<std::int64_t>(c.hay.size());
        const auto m = static_cast<std::int64_t>(c.pattern.size());
        const std::int64_t starts[] = {
            1,     2,     1500,           1999,       2000,           50000,          60000,
            60001, 60002, length - m - 1, length - m, length - m + 1, length - m + 2, length};
        tirvokal::text::Finder finder = tirvokal::text::make_finder(c.pattern);
        for (const std::int64_t start : starts) {
            SCOPED_TRACE("from " + std::to_string(start) + " in " + described(c.hay, shown_whole) + " for " +
                         described(c.pattern, shown_whole));
            const std::int64_t expected = model::find_from(start, c.hay, c.pattern);
            EXPECT_EQ(tirvokal::text::find_from(start, c.hay, c.pattern), expected);
            if (start >= 1) {
                EXPECT_EQ(tirvokal::text::find_in(finder, c.hay, static_cast<std::size_t>(start - 1)),
                          model_find_in(c.hay, c.pattern, static_cast<std::size_t>(start - 1)));
            }
        }
    }
}

// Every occurrence in turn, each search starting one past the last one found,
// as the rewriting walks a line; the finder is reused throughout.
TEST(Search, WalkingAllOccurrencesOfAHostileText) {
    std::string hay(30000, 'a');
    for (std::size_t b = 1500; b < hay.size(); b += 997) {
        hay[b] = 'b';
    }
    hay[hay.size() - 3] = 'b';
    for (const std::string_view pattern : {"aabaa", "aaaaaaaaaaaaaaaaaaab", "aaaabaaaaaaaaaaaaaa"}) {
        SCOPED_TRACE(std::string(pattern));
        std::vector<std::size_t> expected;
        for (std::size_t at = model_find_in(hay, pattern, 0); at != npos;
             at = model_find_in(hay, pattern, at + 1)) {
            expected.push_back(at);
        }
        ASSERT_FALSE(expected.empty());
        tirvokal::text::Finder finder = tirvokal::text::make_finder(pattern);
        std::vector<std::size_t> found;
        for (std::size_t at = tirvokal::text::find_in(finder, hay, 0);
             at != npos && found.size() <= expected.size();
             at = tirvokal::text::find_in(finder, hay, at + 1)) {
            found.push_back(at);
        }
        EXPECT_EQ(found, expected);
    }
}

// One occurrence placed at every offset of texts of 1 to 72 bytes, with every
// other position a near miss where the pattern's first and last bytes agree.
TEST(FindIn, OccurrenceAtEveryOffsetAroundTheBlocks) {
    struct Shape {
        std::string_view pattern;
        char filler;
    };
    const Shape shapes[] = {
        {"b", 'a'},    {"ab", 'a'},    {"ba", 'a'},     {"aba", 'a'},
        {"abba", 'a'}, {"abbba", 'a'}, {"abbbba", 'a'}, {"xyz", 'x'},
    };
    int faults = 0;
    for (const Shape& shape : shapes) {
        const std::size_t m = shape.pattern.size();
        tirvokal::text::Finder finder = tirvokal::text::make_finder(shape.pattern);
        for (std::size_t n = m; n <= 72 && faults < reported_faults; ++n) {
            for (std::size_t at = 0; at + m <= n; ++at) {
                std::string hay(n, shape.filler);
                hay.replace(at, m, shape.pattern);
                for (std::size_t from = 0; from <= n + 1; ++from) {
                    const std::size_t expected = from <= at ? at : npos;
                    const std::size_t found = tirvokal::text::find_in(finder, hay, from);
                    if (found != expected) {
                        ++faults;
                        ADD_FAILURE() << "find_in(" << visible(hay) << ", " << visible(shape.pattern) << ", "
                                      << from << ") is " << found << ", expected " << expected;
                    }
                }
                const auto position = static_cast<std::int64_t>(at) + 1;
                if (tirvokal::text::find_from(1, hay, shape.pattern) != position) {
                    ++faults;
                    ADD_FAILURE() << "find_from(1, " << visible(hay) << ", " << visible(shape.pattern)
                                  << ") is not " << position;
                }
            }
        }
    }
}

// A text that ends in the first bytes of the pattern, inside a buffer whose
// next bytes complete it: the bytes past the end of the text are not looked at.
TEST(FindIn, AnOccurrenceCutOffByTheEndIsNotFound) {
    const std::string_view whole = "abcdefgh";
    int faults = 0;
    for (std::size_t m = 2; m <= whole.size(); ++m) {
        const std::string_view pattern = whole.substr(0, m);
        tirvokal::text::Finder finder = tirvokal::text::make_finder(pattern);
        for (std::size_t n = m - 1; n <= 72 && faults < reported_faults; ++n) {
            const std::string buffer =
                std::string(n - (m - 1), 'x') + std::string(pattern) + std::string(40, 'x');
            const std::string_view hay = std::string_view(buffer).substr(0, n);
            const std::size_t found = tirvokal::text::find_in(finder, hay, 0);
            const std::int64_t position = tirvokal::text::find_from(1, hay, pattern);
            if (found != npos || position != 0) {
                ++faults;
                ADD_FAILURE() << "pattern " << visible(pattern) << " found at " << found << " / " << position
                              << " in the first " << n << " bytes of " << visible(buffer);
            }
            const std::size_t in_buffer = tirvokal::text::find_in(finder, buffer, 0);
            if (in_buffer != n - (m - 1)) {
                ++faults;
                ADD_FAILURE() << "pattern " << visible(pattern) << " found at " << in_buffer << " in "
                              << visible(buffer);
            }
        }
    }
}

TEST(FindIn, Bounds) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view hay;
        std::string_view pattern;
        std::size_t from;
        std::size_t expected;
    };
    const Case cases[] = {
        {"abc", "", 0, npos},    {"abc", "", 3, npos},     {"", "", 0, npos},
        {"", "a", 0, npos},      {"abc", "c", 2, 2},       {"abc", "c", 3, npos},
        {"abc", "c", 4, npos},   {"abc", "a", npos, npos}, {"abc", "bc", 1, 1},
        {"abc", "bc", 2, npos},  {"abc", "abcd", 0, npos}, {"abc", "abc", 0, 0},
        {"abc", "abc", 1, npos}, {"a\0b"sv, "\0"sv, 0, 1}, {"\xff\xfe", "\xfe", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("find_in(" + visible(c.hay) + ", " + visible(c.pattern) + ", " + std::to_string(c.from) +
                     ")");
        tirvokal::text::Finder finder = tirvokal::text::make_finder(c.pattern);
        EXPECT_EQ(tirvokal::text::find_in(finder, c.hay, c.from), c.expected);
    }
}

// border[k]: the longest proper prefix of the first k bytes that is also their
// suffix, by trying every length; all patterns over two letters up to 12 bytes.
TEST(BorderTable, LongestProperBorderOfEveryPrefix) {
    int faults = 0;
    for (std::size_t m = 0; m <= 12; ++m) {
        for (std::size_t bits = 0; bits < (std::size_t{1} << m) && faults < reported_faults; ++bits) {
            std::string pattern(m, 'a');
            for (std::size_t i = 0; i < m; ++i) {
                if ((bits >> i) & 1) {
                    pattern[i] = 'b';
                }
            }
            const std::vector<std::size_t> border = tirvokal::text::border_table(pattern);
            if (border.size() != m + 1) {
                ++faults;
                ADD_FAILURE() << "border table of " << pattern << " has " << border.size() << " entries";
                continue;
            }
            for (std::size_t k = 0; k <= m; ++k) {
                std::size_t longest = 0;
                for (std::size_t l = 1; l < k; ++l) {
                    if (pattern.compare(0, l, pattern, k - l, l) == 0) {
                        longest = l;
                    }
                }
                if (border[k] != longest) {
                    ++faults;
                    ADD_FAILURE() << "border[" << k << "] of " << pattern << " is " << border[k]
                                  << ", expected " << longest;
                }
            }
        }
    }
}

// The one-pass scan for the first of two stop bytes and the last watched byte
// in front of it, against the plain answer, on texts of every length around
// its 64-byte steps: a stop anywhere or nowhere, a second stop behind it,
// watched bytes in front of it, in its own step and behind it (which must not
// count), and NULs, which are bytes like any other.
TEST(ScanToStop, FirstStopAndTheLastWatchedInFrontOfIt) {
    std::mt19937 random(7);
    int faults = 0;
    for (std::size_t n = 0; n <= 200 && faults < reported_faults; ++n) {
        for (int trial = 0; trial < 40 && faults < reported_faults; ++trial) {
            std::string bytes(n, 'x');
            for (char& byte : bytes) {
                const auto roll = random() % 16;
                byte = roll == 0 ? '=' : roll == 1 ? '\0' : 'x';
            }
            if (n > 0 && trial % 4 != 0) {
                bytes[random() % n] = trial % 2 == 0 ? '\n' : '\x1a';
            }
            if (n > 0 && trial % 3 == 0) {
                bytes[random() % n] = '\n';
            }
            const std::size_t stop = bytes.find_first_of(std::string_view("\n\x1a", 2));
            const std::size_t last_watched = std::string_view(bytes).substr(0, stop).rfind('=');
            const tirvokal::text::StopScan got = tirvokal::text::scan_to_stop(bytes, '\n', '\x1a', '=');
            if (got.stop != stop || got.last_watched != last_watched) {
                ++faults;
                ADD_FAILURE() << "in " << visible(bytes) << ": stop " << got.stop << ", watched "
                              << got.last_watched << "; expected " << stop << ", " << last_watched;
            }
        }
    }
}

} // namespace
