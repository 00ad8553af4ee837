// Parameter splitting on any bytes: the result must be that of the splitting
// rules applied literally (a plain transcription below, on std::string_view
// alone), and every parameter must be a piece of the argument string in
// order, with blanks only where apostrophes enclosed them.
#include "cli/cli.h"
#include "fuzz_support.h"
#include "text/text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 4> pass_names = {"file", "search", "find", "before/after"};

struct Literal {
    std::array<std::string, 5> parameters;
    std::array<bool, 4> quoted{};
    std::string_view failed_pass; // empty on success
};

Literal split_literally(std::string_view rest) {
    Literal result;
    for (std::size_t pass = 0; pass < 4; ++pass) {
        const bool quoted = !rest.empty() && rest.front() == '\'';
        const std::size_t end = quoted ? rest.find('\'', 1) : rest.find(' ');
        if (end == std::string_view::npos) {
            result.failed_pass = pass_names[pass];
            return result;
        }
        std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (pass < 3) {
            while (!rest.empty() && rest.front() == ' ') {
                rest.remove_prefix(1);
            }
        } else if (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        if (!token.empty() && token.front() == '\'') {
            token.remove_prefix(1);
        }
        result.parameters[pass] = std::string(token);
        result.quoted[pass] = quoted;
    }
    if (!rest.empty() && rest.front() == '\'') {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.back() == '\'') {
        rest.remove_suffix(1);
    }
    result.parameters[4] = std::string(rest);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The driver hands over the argument string trimmed and not empty.
    const std::string_view argument_string = tirvokal::text::trim_start(tirvokal::text::trim_end(bytes));
    if (argument_string.empty()) {
        return 0;
    }
    const auto split = tirvokal::cli::split_parameters(argument_string);
    const Literal literal = split_literally(argument_string);
    const std::string shown = fuzz::visible(argument_string);

    if (const auto* failure = std::get_if<tirvokal::cli::SplitFailure>(&split)) {
        FUZZ_CHECK(failure->pass == literal.failed_pass, shown + " failed at " + std::string(failure->pass) +
                                                             ", literally at " +
                                                             std::string(literal.failed_pass));
        return 0;
    }
    FUZZ_CHECK(literal.failed_pass.empty(),
               shown + " was split, literally it fails at " + std::string(literal.failed_pass));
    const tirvokal::cli::Parameters& got = std::get<tirvokal::cli::Parameters>(split);
    const std::array<const std::string*, 5> parameters = {&got.file, &got.search, &got.find, &got.before,
                                                          &got.after};
    std::size_t from = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string& parameter = *parameters[i];
        FUZZ_CHECK(parameter == literal.parameters[i],
                   shown + ": parameter " + std::to_string(i + 1) + " is " + fuzz::visible(parameter) +
                       ", literally " + fuzz::visible(literal.parameters[i]));
        // Each parameter stands in the argument string behind the one before.
        const std::size_t at = argument_string.find(parameter, from);
        FUZZ_CHECK(at != std::string_view::npos, shown + ": parameter " + std::to_string(i + 1) + " " +
                                                     fuzz::visible(parameter) + " is not in order");
        from = at + parameter.size();
        if (i == 4) {
            break;
        }
        const bool has_blank = parameter.find(' ') != std::string::npos;
        const bool has_apostrophe = parameter.find('\'') != std::string::npos;
        if (literal.quoted[i]) {
            // Quoted: enclosed by apostrophes, so it holds none.
            FUZZ_CHECK(!has_apostrophe, shown + ": quoted parameter " + fuzz::visible(parameter));
            FUZZ_CHECK(argument_string.find("'" + parameter + "'") != std::string_view::npos,
                       shown + ": quoted parameter " + fuzz::visible(parameter) + " is not enclosed");
        } else {
            FUZZ_CHECK(!has_blank, shown + ": unquoted parameter " + fuzz::visible(parameter));
            FUZZ_CHECK(parameter.empty() || parameter.front() != '\'',
                       shown + ": unquoted parameter " + fuzz::visible(parameter));
        }
    }
    // A trailing blank of the whole string never reaches `after`; one that
    // stood inside its closing apostrophe does.
    FUZZ_CHECK(got.after.empty() || got.after.back() != ' ' || argument_string.back() == '\'',
               shown + ": after is " + fuzz::visible(got.after));
    return 0;
}
