// The program's opening and its lines, as values (opening.h).
#include "main/opening.h"

#include "main/texts.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <variant>

namespace tirvokal::driver {
namespace {

// Sorts the arguments into one kind of opening and builds the texts that go with each kind, with a
// run's failure and with its summary. opening_of decides first; the driver and the library then
// switch on its kind and fetch the matching text. Nothing is printed here: longer texts come back
// as strings with CRLF line ends, stop lines as arrays of views that the caller joins.
void append_line(std::string& bytes, std::string_view line) {
    bytes += line;
    bytes += "\r\n";
}

} // namespace

Opening opening_of(std::span<const std::string_view> arguments) {
    const std::string joined = text::argument_join(arguments);
    const std::string_view argument_string = text::trim_start(text::trim_end(joined));
    Opening opening;
    if (argument_string.empty()) {
        // No branch below sets the usage kind, so an empty argument string relies on Opening
        // starting with it.
        return opening;
    }
    // The whole trimmed string is compared, so a help word followed by anything else is not help
    // and goes on to the split.
    if (std::ranges::find(texts::help_arguments, argument_string) != std::end(texts::help_arguments)) {
        opening.kind = Opening::Kind::help;
        return opening;
    }
    if (argument_string == texts::version_argument) {
        opening.kind = Opening::Kind::version;
        return opening;
    }
    auto split = cli::split_parameters(argument_string);
    if (const auto* failure = std::get_if<cli::SplitFailure>(&split)) {
        opening.kind = Opening::Kind::missing_parameter;
        opening.pass = failure->pass;
        return opening;
    }
    opening.kind = Opening::Kind::run;
    opening.parameters = std::move(std::get<cli::Parameters>(split));
    return opening;
}

int stop_status(Opening::Kind kind) {
    // A run would give 1 here as well, but both callers return before they ask for it.
    return kind == Opening::Kind::help || kind == Opening::Kind::version ? 0 : 1;
}

std::string usage_text() {
    std::string bytes = "\r\n";
    // The pieces form a single line, which is closed only after the loop.
    for (const std::string_view piece : texts::usage_pieces) {
        bytes += piece;
    }
    bytes += "\r\n";
    for (const std::string_view line : texts::usage_lines) {
        append_line(bytes, line);
    }
    return bytes;
}

std::string help_text() {
    std::string bytes = usage_text();
    bytes += "\r\n";
    for (const std::string_view line : texts::help_lines) {
        append_line(bytes, line);
    }
    return bytes;
}

std::string missing_parameter_text(std::string_view pass) {
    std::string bytes(texts::too_less_start);
    bytes += pass;
    append_line(bytes, texts::too_less_end);
    return bytes;
}

std::string echo_text(const cli::Parameters& parameters) {
    const std::string_view values[] = {parameters.file, parameters.search, parameters.find, parameters.before,
                                       parameters.after};
    std::string bytes;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Labels are matched by position, so values must keep the order of echo_labels.
        bytes += texts::echo_labels[i];
        bytes += '\'';
        bytes += system::console_form(values[i]);
        append_line(bytes, "'");
    }
    return bytes;
}

// Always five pieces, empty where a line needs fewer, so that no heap text is built here for the
// line. The order of the tests decides: a kept old content is named even for ENOMEM, while ENOMEM
// from opening, or from writing with nothing kept, falls through to the unreadable input line at
// the end.
std::array<std::string_view, 5> stop_line(Failed failed, std::string_view file, int error,
                                          std::string_view kept) {
    if (failed == Failed::parameters) {
        return {texts::unreadable_parameters_start, {}, {}, system::error_text(error), texts::failure_end};
    }
    if (failed == Failed::open_input && error != ENOMEM) {
        return {texts::missing_input_start, file, texts::missing_input_end, {}, {}};
    }
    if (failed == Failed::write_output && !kept.empty()) {
        return {texts::unwritable_output_start, system::error_text(error), texts::old_content_kept_at, kept,
                texts::failure_end};
    }
    if (failed == Failed::write_output && error != ENOMEM) {
        return {texts::unwritable_output_start, {}, {}, system::error_text(error), texts::failure_end};
    }
    return {texts::unreadable_input_start, file, texts::unreadable_input_middle, system::error_text(error),
            texts::failure_end};
}

// The index is used unchecked and must be one of the four texts, counted from 0 in the order
// search, find, before, after.
std::array<std::string_view, 3> no_form_line(std::size_t text, bool units) {
    return {texts::no_byte_form_start, texts::text_names[text],
            units ? texts::not_utf8_end : texts::no_byte_form_end};
}

std::array<std::int64_t, 6> summary_counts(const rewrite::Counters& counters) {
    // after_count fills the fourth and fifth places: 10 lines, 4 found, 6 finds, 3 after and 2
    // before give 10, 4, 6, 3, 3, 2.
    return {counters.lines_total, counters.lines_found, counters.found_count,
            counters.after_count, counters.after_count, counters.before_count};
}

} // namespace tirvokal::driver
