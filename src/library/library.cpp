// The library's surface (include/tirvokal/tirvokal.h) over the modules: the
// same steps as the program's run, without its console, and its console
// texts as bytes. Nothing throws out of here: what the modules and the
// standard library throw is memory that could not be had (std::bad_alloc,
// or std::length_error for a size beyond its reach), and it comes back as
// ENOMEM, a failure like the others.
#include "tirvokal/tirvokal.h"

#include "cli/cli.h"
#include "input/input.h"
#include "main/opening.h"
#include "main/texts.h"
#include "output/sink.h"
#include "rewrite/rewrite.h"
#include "run/run.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace tirvokal {

// Runs a rewrite for a caller and hands every outcome, good or failed, back as a value. make_job
// turns the four texts into a plan inside a Job; the rewrite functions take the plan out again,
// open a reader over a file, a range or bytes, give both to the run module and translate its end
// and counters into the library's types. The remaining functions build the console texts around
// such a run with the driver's text functions. The functions that can allocate are noexcept and
// catch everything themselves, since an exception leaving them would end the process.
struct JobState {
    std::unique_ptr<rewrite::Job> job;
};

struct JobAccess {
    static Job make(std::shared_ptr<const JobState> state) { return Job(std::move(state)); }
    // The reference points into the state behind the Job, so it must not be used after that state
    // is gone.
    static const rewrite::Job& plan(const Job& job) { return *job.state_->job; }
};

// This and the three accessors below return views, not copies: a caller that needs a text beyond
// the Job's life has to copy it.
std::string_view Job::search() const noexcept {
    return state_->job->search();
}
std::string_view Job::find() const noexcept {
    return state_->job->find();
}
std::string_view Job::before() const noexcept {
    return state_->job->before();
}
std::string_view Job::after() const noexcept {
    return state_->job->after();
}

namespace {

Counters counters_of(const rewrite::Counters& counts) {
    Counters counters;
    counters.lines_total = counts.lines_total;
    counters.lines_found = counts.lines_found;
    counters.found_count = counts.found_count;
    // The run keeps no separate count for this one: an after_count of 3 comes out as 3 in both
    // members, just as summary_counts prints it twice.
    counters.lines_limit = counts.after_count;
    counters.after_count = counts.after_count;
    counters.before_count = counts.before_count;
    return counters;
}

Failure failed(Stage stage, int error) {
    return Failure{stage, error};
}

// The whole run's end as the library tells it.
Result<RangeResult> result_of(const run::WholeRun& ended) {
    // Each place where the run can end keeps its own stage here; the driver's switch, by contrast,
    // reports a job failure as unreadable input. Only At::none leaves the switch and gives
    // counters.
    switch (ended.at) {
    case run::WholeRun::At::none:
        break;
    case run::WholeRun::At::input:
        return failed(Stage::read_input, ended.error);
    case run::WholeRun::At::job:
        return failed(Stage::job, ended.error);
    case run::WholeRun::At::output:
        return failed(Stage::write_output, ended.error);
    }
    return RangeResult{counters_of(ended.counters), ended.ended_at_mark};
}

// The reader's block size and the run itself both come from this one shape, so a caller computes
// it once and passes it to both.
run::PipelineShape shape_of(const Options& options) {
    return run::pipeline_shape(options.threads);
}

// A failure passes through whole, with its stage, error and text index. A success loses
// ended_at_mark, which only rewrite_range reports.
template <class T> Result<T> counters_only(Result<RangeResult> result) {
    if (const auto* failure = std::get_if<Failure>(&result)) {
        return *failure;
    }
    return std::get<RangeResult>(result).counters;
}

driver::Failed failed_step(Stage stage) {
    switch (stage) {
    case Stage::open_input:
        return driver::Failed::open_input;
    case Stage::write_output:
        return driver::Failed::write_output;
    case Stage::job: // the program's line for a job it cannot make
    case Stage::read_input:
        break;
    }
    // Reached by the two stages that break above, so a job that failed with ENOMEM gets the line
    // for unreadable input.
    return driver::Failed::read_input;
}

} // namespace

Result<Job> make_job(std::string_view search, std::string_view find, std::string_view before,
                     std::string_view after) noexcept {
    try {
        auto made = rewrite::Job::make(search, find, before, after);
        if (const auto* failure = std::get_if<system::Failure>(&made)) {
            return failed(Stage::job, failure->error);
        }
        // The state is filled while it is still mutable; JobAccess::make takes it as a pointer to
        // const, and from then on the plan is only read.
        auto state = std::make_shared<JobState>();
        state->job = std::move(std::get<std::unique_ptr<rewrite::Job>>(made));
        return JobAccess::make(std::move(state));
    } catch (...) {
        return failed(Stage::job, ENOMEM);
    }
}

Result<Counters> rewrite_file(const Job& job, const std::string& input, const std::string& output,
                              const Options& options) noexcept {
    try {
        system::leave_signals_alone();
        const run::PipelineShape shape = shape_of(options);
        auto started = run::start_input(input, shape.block_size, nullptr);
        if (const auto* failure = std::get_if<run::InputStartFailure>(&started)) {
            // The same error number can come from opening or from the first read; at_open decides
            // which, and with it which line failure_line gives.
            return failed(failure->at_open ? Stage::open_input : Stage::read_input, failure->error);
        }
        input::LineReader& reader = std::get<input::LineReader>(started);
        if (!reader.input_order()) {
            return counters_only<Counters>(
                result_of(run::rewrite_whole(reader, JobAccess::plan(job), output, shape, nullptr)));
        }
        // A UTF-16 input takes the texts as UTF-8, as the program does (the
        // job's texts are their byte forms already: on POSIX, as given).
        const rewrite::Job& plan = JobAccess::plan(job);
        // The order matters: search_forms reports a text without a form by its index here, which
        // travels in Failure::text to no_form_line. An index of 2 means the third text, before.
        const std::string_view texts[] = {plan.search(), plan.find(), plan.before(), plan.after()};
        auto forms = rewrite::search_forms(texts, true);
        if (const std::size_t* text = std::get_if<std::size_t>(&forms)) {
            return Failure{Stage::job, EILSEQ, static_cast<int>(*text)};
        }
        return counters_only<Counters>(result_of(
            run::rewrite_whole(reader, std::get<std::array<std::string, 4>>(forms), output, shape, nullptr)));
    } catch (...) {
        return failed(Stage::read_input, ENOMEM);
    }
}

Result<RangeResult> rewrite_range(const Job& job, const std::string& input, const Range& range,
                                  const std::string& output, const Options& options) noexcept {
    try {
        system::leave_signals_alone();
        const run::PipelineShape shape = shape_of(options);
        auto opened =
            input::LineReader::open_range(input, range.begin, range.end, range.size, shape.block_size);
        if (const auto* failure = std::get_if<system::Failure>(&opened)) {
            // These two errors keep their reason by going to read_input: stop_line's text for an
            // input that could not be opened shows no error text. Any other error, such as ENOENT,
            // stays with open_input.
            const bool refused = failure->error == EINVAL || failure->error == ENOTSUP;
            return failed(refused ? Stage::read_input : Stage::open_input, failure->error);
        }
        return result_of(run::rewrite_whole(std::get<input::LineReader>(opened), JobAccess::plan(job), output,
                                            shape, nullptr));
    } catch (...) {
        return failed(Stage::read_input, ENOMEM);
    }
}

Result<Rewritten> rewrite_bytes(const Job& job, std::string_view data) noexcept {
    try {
        auto opened = input::LineReader::open_bytes(data);
        if (const auto* failure = std::get_if<system::Failure>(&opened)) {
            return failed(Stage::read_input, failure->error);
        }
        output::Sink sink;
        // The size asked for is the input's plus an eighth, but at least 4096: 80000 bytes ask for
        // 90000, while 1000 would give 1125 and so ask for 4096.
        if (const int error = sink.open_memory(std::max<std::size_t>(4096, data.size() + data.size() / 8));
            error != 0) {
            return failed(Stage::read_input, error);
        }
        rewrite::Counters counts;
        // In memory the run takes one thread: the bytes are there already.
        const run::RunStop stop = run::rewrite_run(std::get<input::LineReader>(opened), JobAccess::plan(job),
                                                   counts, sink, run::PipelineShape{});
        // A stop names the side that ended the run; whatever is not the input counts as output.
        if (stop.at != run::RunStop::At::none) {
            return failed(stop.at == run::RunStop::At::input ? Stage::read_input : Stage::write_output,
                          stop.error);
        }
        // The sink keeps an error of its own, so a run that ended without a stop is still checked
        // here before its contents are handed out.
        if (const int error = sink.error(); error != 0) {
            return failed(Stage::write_output, error);
        }
        // The string takes its own copy of the contents, because the sink ends with this function.
        return Rewritten{std::string(sink.contents()), counters_of(counts)};
    } catch (...) {
        return failed(Stage::read_input, ENOMEM);
    }
}

Result<Command> command(std::span<const std::string_view> arguments) noexcept {
    try {
        Command result;
        // The banner comes first whatever the arguments are, and for the version it is the entire
        // text.
        for (const std::string_view line : driver::texts::banner) {
            result.opening += line;
            result.opening += "\r\n";
        }
        driver::Opening opening = driver::opening_of(arguments);
        switch (opening.kind) {
        case driver::Opening::Kind::usage:
            result.opening += driver::usage_text();
            break;
        case driver::Opening::Kind::help:
            result.opening += driver::help_text();
            break;
        case driver::Opening::Kind::version:
            break;
        case driver::Opening::Kind::missing_parameter:
            result.opening += driver::missing_parameter_text(opening.pass);
            break;
        case driver::Opening::Kind::run:
            // The echo has to be built before the moves below, which leave the parameters without
            // their values.
            result.opening += driver::echo_text(opening.parameters);
            result.file = std::move(opening.parameters.file);
            result.search = std::move(opening.parameters.search);
            result.find = std::move(opening.parameters.find);
            result.before = std::move(opening.parameters.before);
            result.after = std::move(opening.parameters.after);
            // A run returns here with the status Command starts with; the line after the switch
            // sets it only for the openings that stop.
            return result;
        }
        result.status = driver::stop_status(opening.kind);
        return result;
    } catch (...) {
        return failed(Stage::job, ENOMEM);
    }
}

Result<std::string> summary(const Counters& counters) noexcept {
    try {
        // lines_limit is not carried back: summary_counts prints after_count in its place, so a
        // caller's change to lines_limit alone does not show.
        rewrite::Counters counts;
        counts.lines_total = counters.lines_total;
        counts.lines_found = counters.lines_found;
        counts.found_count = counters.found_count;
        counts.after_count = counters.after_count;
        counts.before_count = counters.before_count;
        const std::array<std::int64_t, 6> printed = driver::summary_counts(counts);
        std::string bytes;
        // Labels and counts are paired by position alone, so the order of summary_labels must
        // follow that of summary_counts.
        for (std::size_t i = 0; i < printed.size(); ++i) {
            bytes += driver::texts::summary_labels[i];
            bytes += cli::number_form(printed[i]);
            bytes += "\r\n";
        }
        return bytes;
    } catch (...) {
        return failed(Stage::job, ENOMEM);
    }
}

Result<std::string> failure_line(const Failure& failure, std::string_view file) noexcept {
    try {
        std::string bytes;
        // Only an index from 0 to 3 names a text, and no_form_line does not check it. Any other
        // value takes the stop line. The index is set for UTF-16 input, where the texts are taken
        // as UTF-8, hence the true.
        if (failure.stage == Stage::job && failure.text >= 0 && failure.text < 4) {
            for (const std::string_view piece :
                 driver::no_form_line(static_cast<std::size_t>(failure.text), true)) {
                bytes += piece;
            }
        } else {
            for (const std::string_view piece :
                 driver::stop_line(failed_step(failure.stage), file, failure.error)) {
                bytes += piece;
            }
        }
        bytes += "\r\n";
        return bytes;
    } catch (...) {
        return failed(Stage::job, ENOMEM);
    }
}

} // namespace tirvokal
