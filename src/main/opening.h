// What the program makes of its arguments before it runs, and the lines it
// prints for them, for a failure and for the summary: values for the driver,
// which prints them, and for the library, which hands them out as bytes.
// The rules of which text comes when live here once.
#pragma once

#include "cli/cli.h"
#include "rewrite/rewrite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tirvokal::driver {

struct Opening {
    enum class Kind {
        usage,             // no arguments
        help,              // --help or -h alone: the usage, then the help
        version,           // --version alone: the banner is all
        missing_parameter, // a parameter's token had no end
        run,               // the five parameters
    };
    Kind kind = Kind::usage;
    std::string_view pass;      // missing_parameter: its pass, a static text
    cli::Parameters parameters; // run
};

// The arguments (without the program's own name) joined, trimmed and split.
// Throws std::bad_alloc.
Opening opening_of(std::span<const std::string_view> arguments);

// The exit status of an opening that stops the program (all but run) when
// its text reached the console.
int stop_status(Opening::Kind kind);

// What each opening prints behind the banner, every line ended by CR LF:
// the usage (an empty line first), and for --help the usage, an empty line
// and the help; the line that a parameter is missing; the echo of the five
// parameters as the console shows them. Throw std::bad_alloc.
std::string usage_text();
std::string help_text();
std::string missing_parameter_text(std::string_view pass);
std::string echo_text(const cli::Parameters& parameters);

// Where a run failed, which decides its one line.
enum class Failed {
    parameters, // not even the parameters could be held
    open_input, // the input could not be opened, is a directory or is empty
    read_input, // a read failed, or the job could not be made
    write_output,
};

// The one line for a failure of a run of `file` at `failed` with `error`,
// without its CR LF, in pieces that are the texts' and the system's own, so
// that it is had without memory. Running out of memory is the input's line
// wherever it struck. A failed output whose old content is left elsewhere
// (`kept`, Output::old_kept_at) says where.
std::array<std::string_view, 5> stop_line(Failed failed, std::string_view file, int error,
                                          std::string_view kept = {});

// The line for a text that the input cannot be searched for (the index of
// search, find, before or after): one without a byte form, or for a UTF-16
// input (`units`) one that is not UTF-8; without its CR LF, in pieces.
std::array<std::string_view, 3> no_form_line(std::size_t text, bool units);

// The summary's six counts in the order printed beside
// texts::summary_labels: "Lines limit" is counted with every `after`, so
// after_count is shown twice.
std::array<std::int64_t, 6> summary_counts(const rewrite::Counters& counters);

} // namespace tirvokal::driver
