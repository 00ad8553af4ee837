// The driver: banner, argument string, parameters, echo, input, output, the
// line loop and the summary, in this order. It alone prints and picks the exit
// status; the modules below it return failures as values.
#include "cli/cli.h"
#include "input/input.h"
#include "main/main.h"
#include "main/opening.h"
#include "main/texts.h"
#include "rewrite/rewrite.h"
#include "run/run.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>

namespace tirvokal::driver {
namespace {

constexpr int status_completed = 0;
constexpr int status_failed = 1;

// A stop line is never built as a heap text, so that it comes out also when
// no memory is left: it is gathered on the stack and printed with one write
// where it fits, else printed piece by piece.
void print_gathered(std::span<const std::string_view> pieces) {
    char line[4096];
    std::size_t used = 0;
    for (const std::string_view piece : pieces) {
        if (piece.size() > sizeof line - used) {
            for (const std::string_view each : pieces) {
                cli::print_piece(each);
            }
            cli::print_empty_line();
            return;
        }
        used += piece.copy(line + used, piece.size());
    }
    cli::print_line({line, used});
}

int stop(Failed failed, std::string_view file, int error, std::string_view kept = {}) {
    print_gathered(stop_line(failed, file, error, kept));
    return status_failed;
}

int stop_unreadable_input(std::string_view file, int error) {
    return stop(Failed::read_input, file, error);
}

int stop_failed_output(std::string_view file, int error, std::string_view kept = {}) {
    return stop(Failed::write_output, file, error, kept);
}

void print_banner() {
    for (const std::string_view line : texts::banner) {
        cli::print_line(line);
    }
}

// The summary is held and goes out in one write.
void print_summary(const rewrite::Counters& counters) {
    cli::hold_console();
    const std::array<std::int64_t, 6> counts = summary_counts(counters);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        cli::print_piece(texts::summary_labels[i]);
        cli::print_number(counts[i]);
    }
}

// From the echo of the parameters to the summary. An allocation failure in
// here, or one that the output's writer hands back, leaves as std::bad_alloc;
// the input and the output are locals, so the unwinding closes both files and
// removes the temporary file before the caller prints its line.
// `shown_file` is the file parameter as the console shows it.
int run_with(const cli::Parameters& parameters, std::string_view shown_file,
             const run::PipelineShape& shape) {
    const std::string_view values[] = {parameters.file, parameters.search, parameters.find, parameters.before,
                                       parameters.after};
    cli::print_piece(echo_text(parameters));
    // The banner and the echo go out before any file is touched, so that a
    // signal at any moment of the run leaves them shown, and a pipe or FIFO
    // that waits for its writer shows what the program waits for.
    cli::release_console();

    const auto stop_missing_input = [&](int error) { return stop(Failed::open_input, shown_file, error); };
    // What the reader has read, for the progress line.
    std::atomic<std::int64_t> bytes_read{0};
    auto started = run::start_input(parameters.file, shape.block_size, &bytes_read);
    if (const auto* failure = std::get_if<run::InputStartFailure>(&started)) {
        return failure->at_open ? stop_missing_input(failure->error)
                                : stop_unreadable_input(shown_file, failure->error);
    }
    input::LineReader& reader = std::get<input::LineReader>(started);

    // The first bytes tell whether the input is UTF-16, and so how the four
    // texts are searched for: in their byte forms, or as the unit bytes of
    // their UTF-8. A text that has no such form stops the run before anything
    // is written.
    const bool units = reader.input_order().has_value();
    auto forms = rewrite::search_forms(std::span<const std::string_view, 4>(values + 1, 4), units);
    if (const std::size_t* text = std::get_if<std::size_t>(&forms)) {
        print_gathered(no_form_line(*text, units));
        return status_failed;
    }
    const run::WholeRun ended = run::rewrite_whole(reader, std::get<std::array<std::string, 4>>(forms),
                                                   std::string(texts::output_name), shape, &bytes_read);
    switch (ended.at) {
    case run::WholeRun::At::none:
        break;
    case run::WholeRun::At::input:
    case run::WholeRun::At::job:
        return stop_unreadable_input(shown_file, ended.error);
    case run::WholeRun::At::output:
        return stop_failed_output(shown_file, ended.error, system::console_form(ended.old_kept_at));
    }
    print_summary(ended.counters);
    return status_completed;
}

// From the parameters to the end of the run.
int run_parameters(const cli::Parameters& parameters, const run::PipelineShape& shape) {
    const std::string shown_file = system::console_form(parameters.file);
    // Running out of memory is a failure to read the input like any other:
    // the user learns which run could not be done, and why.
    try {
        return run_with(parameters, shown_file, shape);
    } catch (const std::bad_alloc&) {
        return stop_unreadable_input(shown_file, ENOMEM);
    }
}

// From the argument string to the end of the run.
int run_arguments(std::span<const std::string_view> arguments, const run::PipelineShape& shape) {
    const Opening opening = opening_of(arguments);
    switch (opening.kind) {
    case Opening::Kind::usage:
        cli::print_piece(usage_text());
        break;
    case Opening::Kind::help:
        cli::print_piece(help_text());
        break;
    case Opening::Kind::version:
        break;
    case Opening::Kind::missing_parameter:
        cli::print_piece(missing_parameter_text(opening.pass));
        break;
    case Opening::Kind::run:
        return run_parameters(opening.parameters, shape);
    }
    // The console text is the whole product of --help and --version.
    const int status = stop_status(opening.kind);
    return status == status_completed && cli::console_failed() ? status_failed : status;
}

} // namespace

std::size_t environment_number(const char* name, std::size_t otherwise, std::size_t limit) {
    const char* const value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    std::size_t number = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > limit) {
            return otherwise;
        }
        number = number * 10 + static_cast<std::size_t>(*c - '0');
    }
    return number;
}

std::size_t thread_setting() {
    // More than any machine has CPUs is as good as no cap.
    return environment_number("TIRVOKAL_THREADS", 0, 1000000);
}

int run_program(std::span<const std::string_view> arguments, const run::PipelineShape& shape) {
    // The texts up to the echo, or up to a stop in front of it, go out
    // together: a write each costs more than the rest of a small run.
    cli::hold_console();
    print_banner();
    // Before the split there is no file to name; the texts of the arguments
    // are all that is allocated so far.
    int status = status_failed;
    try {
        status = run_arguments(arguments, shape);
    } catch (const std::bad_alloc&) {
        status = stop(Failed::parameters, {}, ENOMEM);
    }
    cli::release_console();
    return status;
}

int stop_without_memory() {
    print_banner();
    return stop(Failed::parameters, {}, ENOMEM);
}

} // namespace tirvokal::driver
