// The rewriting against its model. The input gives `search`, `find`, `before`
// and `after` (short, so they meet often) and a file's bytes. Each line of the
// file goes through rewrite_line, and the file's runs of lines, cut where the
// input says, through rewrite_lines, into memory and into a real output file
// with a small buffer; last the whole file through rewrite_file with a small
// block and small windows, and through rewrite_run on a few workers: the bytes
// and the six counters must be the model's.
#include "fuzz_support.h"
#include "models.h"
#include "output/output.h"
#include "run/run.h"
#include "text/units.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

std::string describe(const tirvokal::rewrite::Counters& c) {
    return std::to_string(c.lines_total) + "/" + std::to_string(c.lines_found) + "/" +
           std::to_string(c.found_count) + "/" + std::to_string(c.after_count) + "/" +
           std::to_string(c.after_count) + "/" + std::to_string(c.before_count);
}

std::string describe(const model::Counters& c) {
    return std::to_string(c.lines_total) + "/" + std::to_string(c.lines_found) + "/" +
           std::to_string(c.found_count) + "/" + std::to_string(c.lines_limit) + "/" +
           std::to_string(c.after_count) + "/" + std::to_string(c.before_count);
}

bool same(const tirvokal::rewrite::Counters& got, const model::Counters& model) {
    return model::same_counts(got, model);
}

const std::string& output_path() {
    static const std::string path = fuzz::scratch_directory("tirvokal-fuzz-rewrite") + "/output";
    return path;
}

const std::string& input_path() {
    static const std::string path = output_path().substr(0, output_path().rfind('/')) + "/input";
    return path;
}

// The file's data as the reader hands it out: runs of whole lines, then the
// unterminated last line, if any (also for empty data: one empty line). The
// terminated part is cut into runs after every `cut`-th line.
std::vector<tirvokal::input::Lines> runs_of(std::string_view file, std::size_t cut) {
    const std::string_view data = file.substr(0, file.find('\x1a'));
    const std::size_t last_lf = data.rfind('\n');
    const std::string_view terminated = last_lf == std::string_view::npos ? "" : data.substr(0, last_lf + 1);
    const std::string_view tail = data.substr(terminated.size());
    std::vector<tirvokal::input::Lines> runs;
    std::size_t start = 0;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < terminated.size(); ++i) {
        if (terminated[i] == '\n' && ++lines % cut == 0) {
            runs.push_back({terminated.substr(start, i + 1 - start), false});
            start = i + 1;
        }
    }
    if (start < terminated.size()) {
        runs.push_back({terminated.substr(start), false});
    }
    if (!tail.empty() || data.empty()) {
        runs.push_back({tail, true});
    }
    return runs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const std::size_t lengths[4] = {data[0] % 5u, data[1] % 5u, data[2] % 8u, data[3] % 8u};
    const std::size_t cut = 1 + data[4] % 8u;
    const std::size_t buffer_size = 16 + data[5] * 4u;
    std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
    std::string_view texts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        texts[i] = rest.substr(0, lengths[i]);
        rest.remove_prefix(texts[i].size());
    }
    const std::string_view file = rest;
    const std::string_view search = texts[0], find = texts[1], before = texts[2], after = texts[3];
    const std::string shown = "search " + fuzz::visible(search) + " find " + fuzz::visible(find) +
                              " before " + fuzz::visible(before) + " after " + fuzz::visible(after) +
                              " file " + fuzz::visible(file);

    const auto job = std::get<std::unique_ptr<tirvokal::rewrite::Job>>(
        tirvokal::rewrite::Job::make(search, find, before, after));
    tirvokal::rewrite::Worker worker =
        std::get<tirvokal::rewrite::Worker>(tirvokal::rewrite::Worker::make(*job));

    // Line by line.
    model::Counters model_counters;
    tirvokal::rewrite::Counters counters;
    std::size_t expected_size = 0;
    const std::vector<std::string> lines = model::lines_of(file);
    for (const std::string& line : lines) {
        const std::string expected = model::rewrite_line(line, search, find, before, after, model_counters);
        tirvokal::output::Sink output = tirvokal::output::memory_sink();
        tirvokal::rewrite::rewrite_line(line, worker, counters, output);
        FUZZ_CHECK(output.contents() == expected, shown + ": line " + fuzz::visible(line) + " became " +
                                                      fuzz::visible(output.contents()) + ", the model's " +
                                                      fuzz::visible(expected));
        FUZZ_CHECK(same(counters, model_counters), shown + ": line " + fuzz::visible(line) + " counted " +
                                                       describe(counters) + ", the model " +
                                                       describe(model_counters));
        expected_size += expected.size() + 2;
    }
    FUZZ_CHECK(counters.found_count == counters.after_count + counters.before_count, shown);
    FUZZ_CHECK(counters.lines_total == static_cast<std::int64_t>(lines.size()), shown);
    FUZZ_CHECK(counters.lines_found <= counters.lines_total && counters.lines_found <= counters.found_count,
               shown);

    // Runs of lines, into memory and into a file.
    model::Counters whole_model;
    const std::string expected = model::output_of(file, search, find, before, after, whole_model);
    FUZZ_CHECK(expected.size() == expected_size, shown + ": the model's output has the wrong size");
    const std::vector<tirvokal::input::Lines> runs = runs_of(file, cut);

    tirvokal::output::Sink memory = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters memory_counters;
    for (const tirvokal::input::Lines& lines_run : runs) {
        tirvokal::rewrite::rewrite_lines(lines_run, worker, memory_counters, memory);
    }
    FUZZ_CHECK(memory.contents() == expected, shown + ": rewrite_lines gave " +
                                                  fuzz::visible(memory.contents()) + ", the model " +
                                                  fuzz::visible(expected));
    FUZZ_CHECK(same(memory_counters, whole_model), shown + ": rewrite_lines counted " +
                                                       describe(memory_counters) + ", the model " +
                                                       describe(whole_model));

    auto created = tirvokal::output::Output::create(output_path(), buffer_size);
    FUZZ_CHECK(std::holds_alternative<tirvokal::output::Output>(created), shown + ": no output file");
    tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
    tirvokal::rewrite::Counters file_counters;
    for (const tirvokal::input::Lines& lines_run : runs) {
        tirvokal::rewrite::rewrite_lines(lines_run, worker, file_counters, output.sink());
    }
    FUZZ_CHECK(output.commit() == 0, shown + ": commit failed");
    std::string written;
    FUZZ_CHECK(fuzz::read_file(output_path(), written), shown + ": the output file is missing");
    FUZZ_CHECK(written == expected, shown + " (buffer " + std::to_string(buffer_size) + "): the file holds " +
                                        fuzz::visible(written) + ", the model " + fuzz::visible(expected));
    FUZZ_CHECK(same(file_counters, whole_model), shown + ": counted " + describe(file_counters));

    // The whole run as the program makes it, from a file read with a small
    // block, so that long lines go in windows of a few bytes.
    fuzz::write_file(input_path(), file);
    auto opened = tirvokal::input::LineReader::open(input_path(), 16 + cut * 3);
    // A file that starts with a byte-order mark is UTF-16, its run another
    // job's: the reader fuzzer and the program fuzzer hold it to the model.
    if (file.empty() || tirvokal::text::mark_order(file)) {
        return 0;
    }
    FUZZ_CHECK(std::holds_alternative<tirvokal::input::LineReader>(opened),
               shown + ": the input was refused");
    tirvokal::output::Sink streamed = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters streamed_counters;
    FUZZ_CHECK(tirvokal::run::rewrite_file(std::get<tirvokal::input::LineReader>(opened), worker,
                                           streamed_counters, streamed, cut) == 0,
               shown + ": rewrite_file failed");
    FUZZ_CHECK(streamed.contents() == expected, shown + ": rewrite_file gave " +
                                                    fuzz::visible(streamed.contents()) + ", the model " +
                                                    fuzz::visible(expected));
    FUZZ_CHECK(same(streamed_counters, whole_model),
               shown + ": rewrite_file counted " + describe(streamed_counters));

    // The same on several workers: blocks of whole lines rewritten apart and
    // put back in file order, a line longer than a block between them.
    auto reopened = tirvokal::input::LineReader::open(input_path(), 16 + cut * 3);
    FUZZ_CHECK(std::holds_alternative<tirvokal::input::LineReader>(reopened),
               shown + ": the input was refused");
    tirvokal::output::Sink pipelined = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters pipelined_counters;
    const tirvokal::run::PipelineShape shape{1 + cut % 3, 16 + cut * (cut % 2 == 0 ? 3 : 1)};
    FUZZ_CHECK(tirvokal::run::rewrite_run(std::get<tirvokal::input::LineReader>(reopened), *job,
                                          pipelined_counters, pipelined, shape)
                       .at == tirvokal::run::RunStop::At::none,
               shown + ": rewrite_run failed");
    FUZZ_CHECK(pipelined.contents() == expected, shown + ": rewrite_run gave " +
                                                     fuzz::visible(pipelined.contents()) + ", the model " +
                                                     fuzz::visible(expected));
    FUZZ_CHECK(same(pipelined_counters, whole_model),
               shown + ": rewrite_run counted " + describe(pipelined_counters));
    return 0;
}
