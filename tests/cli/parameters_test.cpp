// Splitting the argument string into file, search, find, before and after:
// blanks separate, apostrophes enclose, the fourth pass swallows fewer blanks
// than the first three, `after` loses at most one apostrophe at each end, and
// a token without an end fails the pass that was looking for it.
#include "cli/cli.h"
#include "text/text.h"
#include "visible.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace std::string_view_literals;

// The outcome as one readable text, so a wrong split shows all five at once.
std::string outcome(const std::variant<tirvokal::cli::Parameters, tirvokal::cli::SplitFailure>& result) {
    if (const auto* failure = std::get_if<tirvokal::cli::SplitFailure>(&result)) {
        return "fails at " + std::string(failure->pass);
    }
    const auto& p = std::get<tirvokal::cli::Parameters>(result);
    return "file " + visible(p.file) + ", search " + visible(p.search) + ", find " + visible(p.find) +
           ", before " + visible(p.before) + ", after " + visible(p.after);
}

std::string parameters(std::string_view file, std::string_view search, std::string_view find,
                       std::string_view before, std::string_view after) {
    return outcome(tirvokal::cli::Parameters{std::string(file), std::string(search), std::string(find),
                                             std::string(before), std::string(after)});
}

std::string failure(std::string_view pass) {
    return outcome(tirvokal::cli::SplitFailure{pass});
}

struct Case {
    std::string_view argument_string;
    std::string expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("split_parameters(" + visible(c.argument_string) + ")");
        EXPECT_EQ(outcome(tirvokal::cli::split_parameters(c.argument_string)), c.expected);
    }
}

TEST(SplitParameters, OneParameterPerWord) {
    check({
        {"a b c d e", parameters("a", "b", "c", "d", "e")},
        {"file.txt x = L R", parameters("file.txt", "x", "=", "L", "R")},
        // `after` is the whole remainder, blanks included.
        {"a b c d e f g", parameters("a", "b", "c", "d", "e f g")},
        // Only the blank separates: tabs and control bytes are parameter bytes.
        {"a\tb c d e f", parameters("a\tb", "c", "d", "e", "f")},
        {"a b c d e\t", parameters("a", "b", "c", "d", "e\t")},
        {"a b\0 c d e\r"sv, parameters("a", "b\0"sv, "c", "d", "e\r")},
        {"\xff \x80 c d \xe4", parameters("\xff", "\x80", "c", "d", "\xe4")},
    });
}

TEST(SplitParameters, Apostrophes) {
    check({
        {"'my file.txt' x = L R", parameters("my file.txt", "x", "=", "L", "R")},
        {"a 'x y' = L 'R S'", parameters("a", "x y", "=", "L", "R S")},
        {"a b c 'd e' f", parameters("a", "b", "c", "d e", "f")},
        // A quoted parameter ends at the next apostrophe; what follows it
        // without a blank starts the next parameter.
        {"'a b'c d e f", parameters("a b", "c", "d", "e", "f")},
        {"a b c 'd'e", parameters("a", "b", "c", "d", "e")},
        // Unquoted, an apostrophe is an ordinary byte.
        {"it's x y z w", parameters("it's", "x", "y", "z", "w")},
        {"a b'c d e f", parameters("a", "b'c", "d", "e", "f")},
        {"a' b c d e", parameters("a'", "b", "c", "d", "e")},
        // Empty parameters, quoted.
        {"'' b c d e", parameters("", "b", "c", "d", "e")},
        {"a '' c d e", parameters("a", "", "c", "d", "e")},
        {"a b c '' e", parameters("a", "b", "c", "", "e")},
        // `after` loses one apostrophe at its front, then one at its end.
        {"a b c d ''", parameters("a", "b", "c", "d", "")},
        {"a b c d '", parameters("a", "b", "c", "d", "")},
        {"a b c d 'e", parameters("a", "b", "c", "d", "e")},
        {"a b c d e'", parameters("a", "b", "c", "d", "e")},
        {"a b c d 'e'", parameters("a", "b", "c", "d", "e")},
        {"a b c d it's", parameters("a", "b", "c", "d", "it's")},
        {"a b c d ' '", parameters("a", "b", "c", "d", " ")},
        {"a b c d ''x''", parameters("a", "b", "c", "d", "'x'")},
        {"a b c d e f 'g'", parameters("a", "b", "c", "d", "e f 'g")},
        {"a b c d 'e f' g", parameters("a", "b", "c", "d", "e f' g")},
        // A quoted fourth parameter that closes at the very end leaves an empty `after`.
        {"a b c 'd'", parameters("a", "b", "c", "d", "")},
        {"a b c ''", parameters("a", "b", "c", "", "")},
    });
}

TEST(SplitParameters, BlankRunsBetweenParameters) {
    check({
        // The first three passes swallow every blank behind their token.
        {"a    b   c  d e", parameters("a", "b", "c", "d", "e")},
        {"'a'   b c d e", parameters("a", "b", "c", "d", "e")},
        // The fourth takes the blank that ends `before` and at most one more ...
        {"a b c d  e", parameters("a", "b", "c", "d", "e")},
        {"a b c d   e", parameters("a", "b", "c", "d", " e")},
        {"a b c d     e", parameters("a", "b", "c", "d", "   e")},
        // ... and after a quoted `before`, at most one blank behind the apostrophe.
        {"a b c 'd' e", parameters("a", "b", "c", "d", "e")},
        {"a b c 'd'  e", parameters("a", "b", "c", "d", " e")},
        {"a b c d e  f", parameters("a", "b", "c", "d", "e  f")},
        {"a b c d  'e'", parameters("a", "b", "c", "d", "e")},
        {"a b c d   'e'", parameters("a", "b", "c", "d", " 'e")},
    });
}

TEST(SplitParameters, MissingEndFailsThePassLookingForIt) {
    check({
        {"a", failure("file")},
        {"a b", failure("search")},
        {"a b c", failure("find")},
        {"a b c d", failure("before/after")},
        {"a   b   c   d", failure("before/after")},
        // A quoted parameter without its closing apostrophe fails its own pass.
        {"'a b c d e", failure("file")},
        {"'", failure("file")},
        {"a 'b c d e", failure("search")},
        {"a ' b c d e", failure("search")},
        {"a b 'c d e", failure("find")},
        {"a b c 'd e", failure("before/after")},
        // A closing apostrophe at the very end leaves nothing for the next pass.
        {"'a'", failure("search")},
        {"''", failure("search")},
        {"a 'b'", failure("find")},
        {"a b 'c'", failure("before/after")},
        {"'a' b c d", failure("before/after")},
    });
}

// The driver's way to the argument string: the arguments joined, then trimmed
// at the end and at the start. Its outer blanks never reach a parameter; blank
// runs from empty arguments or arguments holding blanks do.
TEST(SplitParameters, FromProcessArguments) {
    struct FromArguments {
        std::vector<std::string_view> arguments;
        std::string expected;
    };
    const FromArguments cases[] = {
        {{"a", "b", "c", "d", "e"}, parameters("a", "b", "c", "d", "e")},
        {{"", "a", "b", "c", "d", "e", ""}, parameters("a", "b", "c", "d", "e")},
        {{"  a", "b", "c", "d", "e  "}, parameters("a", "b", "c", "d", "e")},
        {{"a", "b", "c", "d", "e\t "}, parameters("a", "b", "c", "d", "e\t")},
        {{"a", "b", "c", "d", "", "", "e"}, parameters("a", "b", "c", "d", " e")},
        {{"a", "", "b", "c", "d", "e"}, parameters("a", "b", "c", "d", "e")},
        {{"my file.txt", "x", "=", "L", "R"}, parameters("my", "file.txt", "x", "=", "L R")},
        {{"'my", "file.txt'", "x", "=", "L", "R"}, parameters("my file.txt", "x", "=", "L", "R")},
        {{"a", "b", "c", "d", " "}, failure("before/after")},
        {{"a", "b", "c", "d", ""}, failure("before/after")},
    };
    for (const FromArguments& c : cases) {
        const std::string joined = tirvokal::text::argument_join(c.arguments);
        const std::string_view argument_string = tirvokal::text::trim_start(tirvokal::text::trim_end(joined));
        SCOPED_TRACE("arguments joined to " + visible(joined));
        EXPECT_EQ(outcome(tirvokal::cli::split_parameters(argument_string)), c.expected);
    }
}

} // namespace
