// Parameter splitting: four passes over the rest of the argument string, each
// taking one token off its front; what the fourth pass leaves is `after`. The
// passes are written in the 1-based position operations, whose edge results
// decide when a parameter is missing or comes out empty.
#include "cli/cli.h"
#include "text/text.h"

namespace tirvokal::cli {
namespace {

struct Pass {
    std::string_view name;
    bool last; // the fourth pass keeps all but one blank in front of `after`
};

constexpr Pass passes[] = {{"file", false}, {"search", false}, {"find", false}, {"before/after", true}};

} // namespace

std::variant<Parameters, SplitFailure> split_parameters(std::string_view argument_string) {
    std::string_view rest = argument_string;
    std::string_view tokens[4];
    for (std::size_t index = 0; index < 4; ++index) {
        const Pass& pass = passes[index];
        const bool quoted = text::left_part(rest, 1) == "'";
        const std::int64_t end = quoted ? text::find_from(2, rest, "'") : text::find_from(1, rest, " ");
        if (end == 0) {
            return SplitFailure{pass.name};
        }
        std::string_view token = text::left_part(rest, end - 1);
        rest = text::rest_from(rest, end + 1);
        if (!pass.last) {
            rest = text::trim_start(rest);
        } else if (text::left_part(rest, 1) == " ") {
            rest = text::rest_from(rest, 2);
        }
        if (text::left_part(token, 1) == "'") {
            token = text::rest_from(token, 2);
        }
        tokens[index] = token;
    }
    std::string_view after = rest;
    if (text::left_part(after, 1) == "'") {
        after = text::rest_from(after, 2);
    }
    if (text::right_part(after, 1) == "'") {
        after = text::left_part(after, text::length(after) - 1);
    }
    return Parameters{std::string(tokens[0]), std::string(tokens[1]), std::string(tokens[2]),
                      std::string(tokens[3]), std::string(after)};
}

} // namespace tirvokal::cli
