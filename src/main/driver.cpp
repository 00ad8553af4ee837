// The driver: banner, argument string, parameters, echo, input, output, the
// line loop and the summary, in this order. It alone prints and picks the exit
// status; the rooms below it return failures as values.
#include "cli/cli.h"
#include "main/main.h"
#include "main/texts.h"
#include "run/pipeline.h"
#include "run/run.h"
#include "text/text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace driver {
namespace {

constexpr int status_completed = 0;
constexpr int status_failed = 1;

void print_usage() {
    cli::print_empty_line();
    for (std::size_t i = 0; i + 1 < std::size(texts::usage_pieces); ++i) {
        cli::print_piece(texts::usage_pieces[i]);
    }
    cli::print_line(texts::usage_pieces[std::size(texts::usage_pieces) - 1]);
    for (const std::string_view line : texts::usage_lines) {
        cli::print_line(line);
    }
}

std::string reason(int error) {
    return std::strerror(error);
}

int stop_unreadable_input(const std::string& file, int error) {
    cli::print_line(
        text::concatenation(text::concatenation(text::concatenation(texts::unreadable_input_start, file),
                                                texts::unreadable_input_middle),
                            text::concatenation(reason(error), texts::failure_end)));
    return status_failed;
}

int stop_unwritable_output(int error) {
    cli::print_line(text::concatenation(texts::unwritable_output_start,
                                        text::concatenation(reason(error), texts::failure_end)));
    return status_failed;
}

} // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open returns the lowest free descriptor, which is this one.
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                ::close(null_fd);
            }
            // What goes to /dev/null now was never written for anyone: --help
            // and --version, whose text is their whole product, fail.
            if (fd == STDOUT_FILENO) {
                cli::mark_console_lost();
            }
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int run_program(std::span<const std::string_view> arguments) {
    for (const std::string_view line : texts::banner) {
        cli::print_line(line);
    }
    const std::string joined = text::argument_join(arguments);
    const std::string_view argument_string = text::trim_start(text::trim_end(joined));
    if (argument_string.empty()) {
        print_usage();
        return status_failed;
    }
    if (argument_string == texts::help_argument || argument_string == texts::version_argument) {
        if (argument_string == texts::help_argument) {
            print_usage();
        }
        // The console text is the whole product of these two.
        return cli::console_failed() ? status_failed : status_completed;
    }

    auto split = cli::split_parameters(argument_string);
    if (const auto* failure = std::get_if<cli::SplitFailure>(&split)) {
        cli::print_line(text::concatenation(text::concatenation(texts::too_less_start, failure->pass),
                                            texts::too_less_end));
        return status_failed;
    }
    const cli::Parameters& parameters = std::get<cli::Parameters>(split);
    const std::string_view values[] = {parameters.file, parameters.search, parameters.find, parameters.before,
                                       parameters.after};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        cli::print_line(text::concatenation(text::concatenation(texts::echo_labels[i], "'"),
                                            text::concatenation(values[i], "'")));
    }

    const run::PipelineShape shape = run::pipeline_shape();
    auto opened = run::open_input(parameters.file, shape.block_size);
    if (std::holds_alternative<run::Failure>(opened)) {
        cli::print_line(text::concatenation(text::concatenation(texts::missing_input_start, parameters.file),
                                            texts::missing_input_end));
        return status_failed;
    }
    run::LineReader& reader = std::get<run::LineReader>(opened);

    auto created = run::create_output(std::string(texts::output_name));
    if (const auto* failure = std::get_if<run::Failure>(&created)) {
        return stop_unwritable_output(failure->error);
    }
    run::Output& output = std::get<run::Output>(created);
    // Written in place over the input itself: all of the input is read
    // before the cut.
    if (run::overwrites(output, reader)) {
        if (const int error = run::read_whole(reader); error != 0) {
            return stop_unreadable_input(parameters.file, error);
        }
    }
    if (const int error = run::begin_output(output); error != 0) {
        return stop_unwritable_output(error);
    }
    run::Sink& sink = run::output_sink(output);

    const auto job = run::make_job(parameters.search, parameters.find, parameters.before, parameters.after);
    run::Counters counters;
    const run::RunStop stop = run::rewrite_run(reader, *job, counters, sink, shape);
    if (stop.at == run::RunStop::At::input) {
        return stop_unreadable_input(parameters.file, stop.error);
    }
    if (stop.at == run::RunStop::At::output) {
        return stop_unwritable_output(stop.error);
    }
    reader = run::LineReader(); // closes the input before the output
    if (const int error = run::commit(output); error != 0) {
        return stop_unwritable_output(error);
    }

    // "Lines limit" is counted with every `after`: the same count, shown twice.
    const std::int64_t counts[] = {counters.lines_total, counters.lines_found, counters.found_count,
                                   counters.after_count, counters.after_count, counters.before_count};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        cli::print_piece(texts::summary_labels[i]);
        cli::print_number(counts[i]);
    }
    return status_completed;
}

} // namespace driver
