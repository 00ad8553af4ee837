// A whole run from an open reader to the committed output: the one
// sequence of the program's run and the library's, so that what comes in
// which order, and which failure stops it where, is written once.
#include "cli/progress.h"
#include "output/output.h"
#include "run/run.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tirvokal::run {
namespace {

WholeRun stopped(WholeRun::At at, int error) {
    WholeRun ended;
    ended.at = at;
    ended.error = error;
    return ended;
}

// `make` gives the job once the output is begun, or the failure to make it.
template <class Make>
WholeRun whole(input::LineReader& reader, Make make, const std::string& output_name,
               const PipelineShape& shape, const std::atomic<std::int64_t>* bytes_read) {
    const std::int64_t size = reader.has_size() ? reader.size_at_open() : -1;
    auto created = output::Output::create(output_name, output::output_buffer_size(size));
    if (const auto* failure = std::get_if<system::Failure>(&created)) {
        return stopped(WholeRun::At::output, failure->error);
    }
    output::Output& output = std::get<output::Output>(created);
    // Written in place over the input itself: all of the input is read
    // before the cut.
    if (output.overwrites(reader.input_file())) {
        if (const int error = reader.read_whole(); error != 0) {
            return stopped(WholeRun::At::input, error);
        }
    }
    if (const int error = output.begin(reader.size_at_open()); error != 0) {
        return stopped(WholeRun::At::output, error);
    }
    std::unique_ptr<rewrite::Job> made;
    const rewrite::Job* job = nullptr;
    if (const int error = make(made, job); error != 0) {
        return stopped(WholeRun::At::job, error);
    }
    WholeRun ended;
    std::optional<cli::Progress> progress;
    if (bytes_read != nullptr) {
        progress.emplace(*bytes_read, size);
    }
    const RunStop stop = rewrite_run(reader, *job, ended.counters, output.sink(), shape);
    if (progress) {
        progress->stop(); // the line is gone before the next one is printed
    }
    if (stop.at != RunStop::At::none) {
        return stopped(stop.at == RunStop::At::input ? WholeRun::At::input : WholeRun::At::output,
                       stop.error);
    }
    ended.ended_at_mark = reader.ended_at_mark();
    reader = input::LineReader(); // closes the input before the output
    if (const int error = output.commit(); error != 0) {
        WholeRun failed = stopped(WholeRun::At::output, error);
        failed.old_kept_at = output.old_kept_at();
        return failed;
    }
    return ended;
}

} // namespace

std::variant<input::LineReader, InputStartFailure>
start_input(const std::string& file, std::size_t block_size, std::atomic<std::int64_t>* bytes_read) {
    auto opened = input::LineReader::open(file, block_size);
    if (const auto* failure = std::get_if<system::Failure>(&opened)) {
        return InputStartFailure{true, failure->error};
    }
    input::LineReader& reader = std::get<input::LineReader>(opened);
    if (bytes_read != nullptr) {
        reader.count_bytes(bytes_read);
    }
    if (const int error = reader.await_data(); error != 0) {
        return InputStartFailure{true, error};
    }
    if (const int error = reader.read_start(); error != 0) {
        return InputStartFailure{false, error};
    }
    return std::move(reader);
}

WholeRun rewrite_whole(input::LineReader& reader, const std::array<std::string, 4>& texts,
                       const std::string& output_name, const PipelineShape& shape,
                       const std::atomic<std::int64_t>* bytes_read) {
    const auto make = [&](std::unique_ptr<rewrite::Job>& made, const rewrite::Job*& job) {
        auto result = rewrite::Job::make(texts[0], texts[1], texts[2], texts[3]);
        if (const auto* failure = std::get_if<system::Failure>(&result)) {
            return failure->error;
        }
        made = std::move(std::get<std::unique_ptr<rewrite::Job>>(result));
        job = made.get();
        return 0;
    };
    return whole(reader, make, output_name, shape, bytes_read);
}

WholeRun rewrite_whole(input::LineReader& reader, const rewrite::Job& job, const std::string& output_name,
                       const PipelineShape& shape, const std::atomic<std::int64_t>* bytes_read) {
    const auto make = [&](std::unique_ptr<rewrite::Job>&, const rewrite::Job*& taken) {
        taken = &job;
        return 0;
    };
    return whole(reader, make, output_name, shape, bytes_read);
}

} // namespace tirvokal::run
