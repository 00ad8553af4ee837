// The tirvokal engine as a library: the four texts made into a job, and a
// file, a byte range of a file or bytes in memory rewritten by it, with the
// same bytes and counters as the program. Failures are values (an errno and
// the step that met it); nothing throws across this surface, running out of
// memory included. Every call may run on several threads at once; a job is
// constant and shared by the copies of it.
//
// A process that calls these keeps its signals: the library installs no
// handler. Link with -ltirvokal (pkg-config tirvokal) or, in CMake,
// find_package(tirvokal) and the target tirvokal::tirvokal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#if defined(__GNUC__) || defined(__clang__)
#define TIRVOKAL_API __attribute__((visibility("default")))
#else
#define TIRVOKAL_API
#endif

namespace tirvokal {

inline constexpr int version_major = 1;
inline constexpr int version_minor = 0;

// The six counters of the program's summary. "Lines limit" is counted with
// every `after`, so it always equals after_count.
struct Counters {
    std::int64_t lines_total = 0;
    std::int64_t lines_found = 0;
    std::int64_t found_count = 0;
    std::int64_t lines_limit = 0;
    std::int64_t after_count = 0;
    std::int64_t before_count = 0;

    // The counts of two ranges of one file add up to the file's.
    Counters& operator+=(const Counters& other) noexcept {
        lines_total += other.lines_total;
        lines_found += other.lines_found;
        found_count += other.found_count;
        lines_limit += other.lines_limit;
        after_count += other.after_count;
        before_count += other.before_count;
        return *this;
    }
    friend bool operator==(const Counters&, const Counters&) = default;
};

// Where a call failed, which decides the program's line for it.
enum class Stage {
    job,          // the texts: EOVERFLOW for a `find` of 2 GiB or more, ENOMEM
    open_input,   // the input could not be opened, is a directory or is empty (ENODATA)
    read_input,   // a read of the input failed, or memory for its rewriting
    write_output, // the output could not be created, written or put in place
};

struct Failure {
    Stage stage;
    int error; // errno
    // Stage::job with EILSEQ, for a UTF-16 input: the text that is not UTF-8
    // (0 search, 1 find, 2 before, 3 after), as that input needs.
    int text = -1;
};

template <class T> using Result = std::variant<T, Failure>;

struct JobState;

// The run's plan, made once from the four texts (any bytes, each may be
// empty) and constant afterwards. Copies share it.
class TIRVOKAL_API Job {
public:
    std::string_view search() const noexcept;
    std::string_view find() const noexcept;
    std::string_view before() const noexcept;
    std::string_view after() const noexcept;

private:
    friend struct JobAccess;
    explicit Job(std::shared_ptr<const JobState> state) : state_(std::move(state)) {}
    std::shared_ptr<const JobState> state_;
};

TIRVOKAL_API Result<Job> make_job(std::string_view search, std::string_view find, std::string_view before,
                                  std::string_view after) noexcept;

struct Options {
    // How many threads may rewrite at once: 0 for as many as help on this
    // machine, 1 for the run on the calling thread alone.
    std::size_t threads = 0;
};

// Rewrites `input` into `output`, replaced atomically and durably as the
// program replaces tirvokal.out (an old file keeps its mode, owner, group
// and extended attributes, and a crash leaves it or the new one whole; a
// symbolic link is followed; a failed run leaves it as it was).
// `input` may be a FIFO, a pipe or a device, and may be `output` itself. A
// UTF-16 input (its first two bytes FF FE or FE FF) is rewritten as UTF-16,
// its texts taken as UTF-8 (EILSEQ, Stage::job, for one that is not).
TIRVOKAL_API Result<Counters> rewrite_file(const Job& job, const std::string& input,
                                           const std::string& output, const Options& options = {}) noexcept;

// A byte range of a file: the lines that start in [begin, end) of the
// file's first `size` bytes. A line starts at offset 0 or right behind an
// LF; a range's last line is taken whole, past `end`. `size` is the file's
// size as taken once for all the ranges of one split (the program's size at
// open): the line that holds its last byte is completed as the program
// completes it.
struct Range {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t size = 0;
};

struct RangeResult {
    Counters counters;
    // The input's data ended at a byte 0x1A in this range's lines: the ranges
    // behind it add nothing to the program's result.
    bool ended = false;
};

// Rewrites the lines of `range` of `input` (a file that can be read at
// offsets) into `output`, created or replaced as rewrite_file does.
// The outputs of a file's ranges, joined in order up to and including the
// first that ended, are the program's result for the file, byte for byte;
// their counters, summed, its counters. EINVAL (read_input) for a range with
// begin < 0, end < begin or size < 0; ESPIPE for an input without offsets;
// ENOTSUP (read_input) for a UTF-16 file (its first two bytes FF FE or
// FE FF), which is rewritten whole (rewrite_file).
TIRVOKAL_API Result<RangeResult> rewrite_range(const Job& job, const std::string& input, const Range& range,
                                               const std::string& output,
                                               const Options& options = {}) noexcept;

struct Rewritten {
    std::string bytes;
    Counters counters;
};

// Rewrites `data` as the program would a file of those bytes (empty data
// gives no line). ENOTSUP (read_input) for UTF-16 data (FF FE or FE FF
// first), which is rewritten from a file (rewrite_file).
TIRVOKAL_API Result<Rewritten> rewrite_bytes(const Job& job, std::string_view data) noexcept;

// ------------------------------------------------------ the program's interface

// What the program does with its arguments before it runs.
struct Command {
    // The bytes it prints first: the banner and the echo of the parameters
    // when it goes on to run, else the banner and the usage, the help, the
    // version or the line that a parameter is missing.
    std::string opening;
    // The exit status when it stops there; none when it runs.
    std::optional<int> status;
    // When it runs: the file and the four texts.
    std::string file;
    std::string search;
    std::string find;
    std::string before;
    std::string after;
};

// The arguments (without the program's name) as the program takes them.
// Fails only for memory (Stage::job, ENOMEM).
TIRVOKAL_API Result<Command> command(std::span<const std::string_view> arguments) noexcept;

// The six summary lines the program prints after a run, each ended by CR LF.
TIRVOKAL_API Result<std::string> summary(const Counters& counters) noexcept;

// The one line (CR LF included) that the program prints for `failure` on a
// run of `file`, whose exit status is then 1.
TIRVOKAL_API Result<std::string> failure_line(const Failure& failure, std::string_view file) noexcept;

} // namespace tirvokal
