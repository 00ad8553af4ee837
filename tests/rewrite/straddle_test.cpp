// The straddle tables against plain string comparison: every pair of states
// for finds that overlap themselves in every way (one byte repeated, two
// bytes alternating, Fibonacci words, random texts over two letters), the
// finds of one and two bytes, and the reversed automaton's states against the
// longest end of `find` that each offset of a window begins.
#include "rewrite/straddle.h"
#include "text/text.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

tirvokal::rewrite::Straddle made(std::string_view find) {
    auto made = tirvokal::rewrite::Straddle::make(find);
    EXPECT_TRUE(std::holds_alternative<tirvokal::rewrite::Straddle>(made)) << visible(find);
    return std::get<tirvokal::rewrite::Straddle>(std::move(made));
}

// The straddle by its definition: a text in front that ends with find[0,
// partial) and with no longer prefix of `find`, a text behind that begins
// with the last `rest` bytes of `find` and with no longer end of it.
std::size_t plain_straddle(std::string_view find, std::size_t partial, std::size_t rest) {
    const std::size_t length = find.size();
    if (length < 2) {
        return 0;
    }
    const std::string_view in_front = find.substr(0, partial);
    const std::string_view behind = find.substr(length - rest);
    for (std::size_t b = std::min(partial, length - 1); b >= 1 && b + rest >= length; --b) {
        if (in_front.ends_with(find.substr(0, b)) && behind.starts_with(find.substr(b))) {
            return b;
        }
    }
    return 0;
}

::testing::AssertionResult agrees_on_every_state(std::string_view find) {
    const tirvokal::rewrite::Straddle straddle = made(find);
    if (straddle.find_length() != find.size()) {
        return ::testing::AssertionFailure() << "length of " << described(find);
    }
    for (std::size_t partial = 0; partial <= find.size(); ++partial) {
        for (std::size_t rest = 0; rest <= find.size(); ++rest) {
            const std::size_t got = straddle.find_straddles(partial, rest);
            const std::size_t expected = plain_straddle(find, partial, rest);
            if (got != expected) {
                return ::testing::AssertionFailure()
                       << "find " << described(find) << ", partial " << partial << ", rest " << rest << ": "
                       << got << " instead of " << expected;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// The parts one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text += part;
    }
    return text;
}

std::string fibonacci_word(std::size_t length) {
    std::string shorter = "a";
    std::string longer = "ab";
    while (longer.size() < length) {
        std::string next = joined({longer, shorter});
        shorter = std::move(longer);
        longer = std::move(next);
    }
    return longer.substr(0, length);
}

TEST(Straddle, AgreesOnEveryStateOfShortAndPeriodicFinds) {
    const std::vector<std::string> finds = {
        "",
        "a",
        "ab",
        "aa",
        repeated("a", 97),
        joined({repeated("a", 96), "c"}),
        joined({"c", repeated("a", 96)}),
        joined({repeated("ab", 60), "a"}),
        joined({repeated("ab", 60), "b"}),
        repeated("aab", 33),
        joined({repeated("abaab", 20), "aba"}),
        fibonacci_word(89),
        fibonacci_word(144),
        fibonacci_word(143),
        joined({repeated("aaaaaaab", 12), "aaaaaaa"}),
        repeated("ababababab"
                 "a",
                 9),
    };
    for (const std::string& find : finds) {
        EXPECT_TRUE(agrees_on_every_state(find));
    }
}

TEST(Straddle, AgreesOnEveryStateOfRandomFinds) {
    std::mt19937_64 random(0x57ad'd1e0);
    for (int round = 0; round < 400; ++round) {
        const std::size_t length = 1 + random() % 40;
        // Mostly a short random period, bent here and there, so that the
        // chains hold long runs and runs of different steps.
        std::string unit;
        for (std::size_t i = 1 + random() % 5; i > 0; --i) {
            unit.push_back(random() % 3 == 0 ? 'b' : 'a');
        }
        std::string find = repeated(unit, length / unit.size() + 1).substr(0, length);
        for (std::size_t flips = random() % 3; flips > 0; --flips) {
            char& byte = find[random() % find.size()];
            byte = byte == 'a' ? 'b' : 'a';
        }
        ASSERT_TRUE(agrees_on_every_state(find));
    }
}

// The straddle by walking both border chains member by member, O(|find|) a
// query: the comparison above costs O(|find|^2) on a long periodic `find`.
std::size_t chained_straddle(std::string_view find, std::size_t partial, std::size_t rest) {
    const std::string reversed(find.rbegin(), find.rend());
    const std::vector<std::size_t> border = tirvokal::text::border_table(find);
    const std::vector<std::size_t> reversed_border = tirvokal::text::border_table(reversed);
    // behind[b]: find[b, |find|) begins the text behind.
    std::vector<bool> behind(find.size() + 1, false);
    for (std::size_t l = rest; l > 0; l = reversed_border[l]) {
        behind[find.size() - l] = true;
    }
    for (std::size_t b = partial; b > 0; b = border[b]) {
        if (b < find.size() && behind[b]) {
            return b;
        }
    }
    return 0;
}

// Finds of 100,000 and 60,001 bytes: long runs of one step, and answers at
// the far ends of the states.
TEST(Straddle, AgreesOnLongFinds) {
    struct Case {
        std::string find;
        std::vector<std::size_t> states;
    };
    const Case cases[] = {
        {joined({repeated("a", 99'999), "c"}), {0, 1, 2, 3, 1000, 50'000, 99'998, 99'999, 100'000}},
        {joined({repeated("aab", 20'000), "a"}),
         {1, 2, 3, 4, 30'000, 30'001, 59'998, 59'999, 60'000, 60'001}},
    };
    for (const Case& row : cases) {
        const tirvokal::rewrite::Straddle straddle = made(row.find);
        for (const std::size_t partial : row.states) {
            for (const std::size_t rest : row.states) {
                EXPECT_EQ(straddle.find_straddles(partial, rest), chained_straddle(row.find, partial, rest))
                    << "find of " << row.find.size() << " bytes, partial " << partial << ", rest " << rest;
            }
        }
    }
}

TEST(Straddle, RestStatesAreTheLongestEndOfFindBegun) {
    std::mt19937_64 random(0x57ad'd1e1);
    const std::vector<std::string> finds = {"",
                                            "a",
                                            "ab",
                                            "aa",
                                            "aab",
                                            "abab",
                                            joined({repeated("a", 9), "c"}),
                                            fibonacci_word(21),
                                            std::string("\0\xff", 2)};
    for (const std::string& find : finds) {
        const tirvokal::rewrite::Straddle straddle = made(find);
        for (int round = 0; round < 50; ++round) {
            std::string window;
            for (std::size_t i = random() % 60; i > 0; --i) {
                const std::size_t pick = random() % 4;
                window.push_back(pick == 3 || find.empty() ? 'c' : find[random() % find.size()]);
            }
            std::vector<std::uint32_t> states(window.size(), 7);
            straddle.rest_states(window, states);
            for (std::size_t x = 0; x < window.size(); ++x) {
                std::size_t longest = 0;
                for (std::size_t l = 1; l <= find.size() && x + l <= window.size(); ++l) {
                    if (window.substr(x, l) == std::string_view(find).substr(find.size() - l)) {
                        longest = l;
                    }
                }
                ASSERT_EQ(states[x], longest)
                    << "find " << visible(find) << ", window " << visible(window) << ", offset " << x;
            }
        }
    }
}

} // namespace
