// The whole program in-process. The input is the argument vector (arguments
// separated by LF) and, behind a NUL byte, the bytes of the input file, which
// is created under the name the splitting gives `file` where that is a plain
// name in the working directory (tirvokal.out included). Each run starts in an
// empty working directory, with the console going to a scratch file. A
// completed run must print the banner, the echo and the model's counters and
// leave the model's tirvokal.out (the unit model's for a file that starts with
// a byte-order mark); a stopped run leaves no tirvokal.out; no run
// leaves a temporary file. The target changes its working directory: give it
// corpus directories and -artifact_prefix as absolute paths.
#include "cli/cli.h"
#include "fuzz_support.h"
#include "main/main.h"
#include "main/texts.h"
#include "models.h"
#include "text/text.h"
#include "text/units.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

// Predicts what one run of the program must print and leave on disk, makes the run, and compares
// the two. LLVMFuzzerInitialize has to come first: it enters the work directory and points
// descriptor 1 at the console file, and both stay in place for every later input.
// LLVMFuzzerTestOneInput clears them, cuts its input into arguments and file bytes, and joins and
// splits the arguments to tell whether the run shows usage or help, stops, or completes. After the
// run, listing gives the directory's state, and banner_and_echo and summary build the text the
// console is held to.
std::string work_directory;
// Lies beside the work directory, not in it, so listing never counts the console file among the
// files a run left.
std::string console_path;

// Sorted because readdir promises no order, while the caller compares the result with a sorted
// vector.
std::vector<std::string> listing() {
    std::vector<std::string> names;
    DIR* directory = ::opendir(".");
    FUZZ_CHECK(directory != nullptr, "the working directory is gone");
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // Copies the name, since a later readdir may overwrite the entry that the view points
            // into.
            names.emplace_back(name);
        }
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// listing has read the whole directory before the first unlink, so nothing is removed during the
// scan. unlink takes no directories: a subdirectory left by a run fails the check here.
void empty_work_directory() {
    for (const std::string& name : listing()) {
        FUZZ_CHECK(::unlink(name.c_str()) == 0, "cannot remove " + fuzz::visible(name));
    }
}

// A name refused here gets no input file, and the run is then expected to report a missing input.
// The 200 bytes stay below the 255 that common Linux file systems allow for a name.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 200 &&
           name.find('/') == std::string_view::npos;
}

// Null parameters give the banner alone, as for usage or a failed split. Values go between the
// quotes unescaped, so a file named a'b is echoed as 'a'b'.
std::string banner_and_echo(const tirvokal::cli::Parameters* parameters) {
    std::string console;
    for (const std::string_view line : tirvokal::driver::texts::banner) {
        console += std::string(line) + "\r\n";
    }
    if (parameters == nullptr) {
        return console;
    }
    // The order must match echo_labels, which is read with the same index.
    const std::string_view values[] = {parameters->file, parameters->search, parameters->find,
                                       parameters->before, parameters->after};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        console +=
            std::string(tirvokal::driver::texts::echo_labels[i]) + "'" + std::string(values[i]) + "'\r\n";
    }
    return console;
}

std::string summary(const model::Counters& counters) {
    std::string console;
    // The order must match summary_labels; lines_limit comes before after_count here.
    const std::int64_t counts[] = {counters.lines_total, counters.lines_found, counters.found_count,
                                   counters.lines_limit, counters.after_count, counters.before_count};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        console += std::string(tirvokal::driver::texts::summary_labels[i]) +
                   tirvokal::cli::number_form(counts[i]) + "\r\n";
    }
    return console;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string scratch = fuzz::scratch_directory("tirvokal-fuzz-program");
    work_directory = scratch + "/work";
    console_path = scratch + "/console";
    FUZZ_CHECK(::mkdir(work_directory.c_str(), 0755) == 0 && ::chdir(work_directory.c_str()) == 0,
               "cannot enter " + work_directory);
    const int console = ::open(console_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // Replaces descriptor 1 itself, so the console can later be emptied through it and read back
    // by path.
    FUZZ_CHECK(console >= 0 && ::dup2(console, 1) == 1, "cannot redirect the console");
    ::close(console);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    // Without a NUL, nul is npos and substr takes all the bytes. The cut is at the first NUL, so
    // no argument can hold one.
    const std::string_view argument_bytes = bytes.substr(0, nul);
    const std::string_view file = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
    std::vector<std::string_view> arguments;
    // The bound is <= so that a trailing LF yields a last empty argument: for "a\n" (size 2) the
    // first pass gives "a" and sets from to 2, the second gives "" and sets it to 3, which ends
    // the loop. min turns a find without a match into the end of the bytes.
    for (std::size_t from = 0; from <= argument_bytes.size();) {
        const std::size_t lf = std::min(argument_bytes.find('\n', from), argument_bytes.size());
        arguments.push_back(argument_bytes.substr(from, lf - from));
        from = lf + 1;
    }
    // The loop makes one empty argument out of no bytes; clearing it gives a run with no arguments
    // at all.
    if (argument_bytes.empty()) {
        arguments.clear();
    }
    const std::string shown = "arguments " + fuzz::visible(argument_bytes) + " file " + fuzz::visible(file);

    empty_work_directory();
    // Truncating does not move the offset: without the lseek the next output would start behind a
    // gap of NUL bytes.
    FUZZ_CHECK(::ftruncate(1, 0) == 0 && ::lseek(1, 0, SEEK_SET) == 0, "cannot reset the console");

    // What the program will make of its arguments, and the input it will find.
    const std::string joined = tirvokal::text::argument_join(arguments);
    // A view into joined, which must therefore outlive it.
    const std::string_view argument_string = tirvokal::text::trim_start(tirvokal::text::trim_end(joined));
    const bool usage = argument_string.empty();
    // The whole trimmed string has to equal a help or version argument; one with further words
    // behind it goes on to the split.
    const bool help = std::ranges::find(tirvokal::driver::texts::help_arguments, argument_string) !=
                          std::end(tirvokal::driver::texts::help_arguments) ||
                      argument_string == tirvokal::driver::texts::version_argument;
    // Starts as a failure so that parameters is null for usage and help, where no split is made.
    std::variant<tirvokal::cli::Parameters, tirvokal::cli::SplitFailure> split =
        tirvokal::cli::SplitFailure{};
    std::vector<std::string> created;
    if (!usage && !help) {
        split = tirvokal::cli::split_parameters(argument_string);
    }
    const auto* parameters = std::get_if<tirvokal::cli::Parameters>(&split);
    if (parameters != nullptr && parameters->file.find('/') != std::string::npos) {
        return 0; // a path outside the working directory: any file of the machine
    }
    if (parameters != nullptr && plain_name(parameters->file)) {
        fuzz::write_file(parameters->file, file);
        created.push_back(parameters->file);
    }
    // A file that starts with a byte-order mark is UTF-16: the texts are taken
    // as UTF-8, and the first that is not stops the run.
    const bool units = !created.empty() && tirvokal::text::mark_order(file).has_value();
    std::u16string unit_texts[4];
    std::optional<std::size_t> refused;
    if (units) {
        const std::string_view texts[] = {parameters->search, parameters->find, parameters->before,
                                          parameters->after};
        // Stops at the first text that does not convert; its index, 0 to 3, later picks the name
        // from text_names.
        for (std::size_t i = 0; i < std::size(texts) && !refused; ++i) {
            std::optional<std::u16string> converted = tirvokal::text::units_of_utf8(texts[i]);
            if (!converted) {
                refused = i;
            } else {
                unit_texts[i] = std::move(*converted);
            }
        }
    }
    // An empty input file counts as a stopped run, held to the same line as a missing one.
    const bool completes = !created.empty() && !file.empty() && !refused;

    const int status = tirvokal::driver::run_program(arguments, tirvokal::run::pipeline_shape());

    std::string console;
    FUZZ_CHECK(fuzz::read_file(console_path, console), "the console file is gone");
    std::string written;
    const bool has_output = fuzz::read_file(std::string(tirvokal::driver::texts::output_name), written);
    std::vector<std::string> names = created;
    // When the input is itself tirvokal.out it is already in names, and a second entry would never
    // match the listing.
    if (completes && parameters->file != tirvokal::driver::texts::output_name) {
        names.emplace_back(tirvokal::driver::texts::output_name);
    }
    std::sort(names.begin(), names.end());
    FUZZ_CHECK(listing() == names, shown + ": the working directory holds other files than the input and "
                                           "the output of a completed run");
    // For help and version, only the status and the empty directory are checked, not the printed
    // text.
    if (help) {
        FUZZ_CHECK(status == 0, shown + ": status " + std::to_string(status));
        return 0;
    }
    if (!completes) {
        FUZZ_CHECK(status == 1, shown + ": status " + std::to_string(status));
        std::string expected_text = banner_and_echo(parameters);
        if (refused) {
            expected_text += std::string(tirvokal::driver::texts::no_byte_form_start) +
                             std::string(tirvokal::driver::texts::text_names[*refused]) +
                             std::string(tirvokal::driver::texts::not_utf8_end) + "\r\n";
        } else if (parameters != nullptr) {
            expected_text += std::string(tirvokal::driver::texts::missing_input_start) + parameters->file +
                             std::string(tirvokal::driver::texts::missing_input_end) + "\r\n";
        } else if (!usage) {
            // Null parameters mean that split holds the failure, so this get cannot throw.
            const std::string_view pass = std::get<tirvokal::cli::SplitFailure>(split).pass;
            expected_text += std::string(tirvokal::driver::texts::too_less_start) + std::string(pass) +
                             std::string(tirvokal::driver::texts::too_less_end) + "\r\n";
        }
        FUZZ_CHECK(console.starts_with(expected_text), shown + ": the console shows " +
                                                           fuzz::visible(console) + ", expected " +
                                                           fuzz::visible(expected_text));
        // After the banner the usage run may print more, so it is held to the prefix alone; every
        // other stopped run must match exactly.
        FUZZ_CHECK(usage || console == expected_text,
                   shown + ": the console shows " + fuzz::visible(console));
        return 0;
    }
    model::Counters counters;
    // The model works on the input bytes in memory, so it still has them after a run that replaced
    // an input named tirvokal.out. It also fills counters, which summary needs below.
    const std::string expected = units ? model::units_output_of(file, unit_texts[0], unit_texts[1],
                                                                unit_texts[2], unit_texts[3], counters)
                                       : model::output_of(file, parameters->search, parameters->find,
                                                          parameters->before, parameters->after, counters);
    FUZZ_CHECK(status == 0,
               shown + ": status " + std::to_string(status) + ", console " + fuzz::visible(console));
    FUZZ_CHECK(has_output && written == expected, shown + ": tirvokal.out holds " + fuzz::visible(written) +
                                                      ", the model " + fuzz::visible(expected));
    const std::string expected_text = banner_and_echo(parameters) + summary(counters);
    FUZZ_CHECK(console == expected_text, shown + ": the console shows " + fuzz::visible(console) +
                                             ", expected " + fuzz::visible(expected_text));
    return 0;
}
