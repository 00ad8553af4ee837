// The replacement run: the input file read as lines, each line rewritten by
// position, and the result written to the output file.
//
// Data flows in large blocks: the reader hands out runs of whole lines as views
// into its block, rewrite_lines appends their rewritten form with CR LF to a
// sink, and the output's sink hands its buffers to the file in large writes.
// Failures are values: an errno, which the driver turns into its one line.
#pragma once

#include "run/failure.h"
#include "run/output.h"
#include "run/sink.h"
#include "text/text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace run {

// ---------------------------------------------------------------- input

// The open input and its block. The data ends at the first byte 0x1A or the
// file's end; of a file that grows while it is read, only the line holding the
// last byte present at open is completed.
struct LineReader {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size_at_open = 0;
    std::unique_ptr<char[]> block;
    std::size_t capacity = 0;
    std::size_t begin = 0;         // first byte not yet handed out
    std::size_t end = 0;           // end of the data in the block
    std::size_t lf_free = 0;       // [begin, lf_free) is known to hold no LF
    std::int64_t block_offset = 0; // file offset of block[0]
    std::int64_t read_total = 0;   // bytes read from the file so far
    bool cut_pending = false;      // the size at open is reached: end at the next LF
    bool data_ended = false;       // nothing more will be read
    bool delivered_any = false;
    bool ended = false;
    // For next_line: the run of lines not yet cut into single lines.
    std::string_view pending;
    bool pending_unterminated = false;

    LineReader() = default;
    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&& other) noexcept;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();
};

constexpr std::size_t default_block_size = std::size_t{1} << 20;

// Opens `file` for reading in one open, without blocking on a FIFO or device.
// Fails (the driver's missing-input line) for every open failure, a directory,
// and a size of 0.
std::variant<LineReader, Failure> open_input(const std::string& file,
                                             std::size_t block_size = default_block_size);

// A run of whole lines as they stand in the file, line ends included, valid
// until the next call on the reader. An unterminated run is the data's last
// line, which had no LF.
struct Lines {
    std::string_view raw;
    bool unterminated = false;
};

enum class ReadStatus { lines, end, failed };

struct ReadResult {
    ReadStatus status;
    Lines lines;
    int error = 0;
};

// The next run of whole lines (one or more), the end, or a failed read.
ReadResult next_lines(LineReader& reader);

// Cuts the next line off the front of `lines` (which must not be empty) and
// returns it without its line end: an LF and up to two CRs in front of it go;
// an unterminated line loses a trailing run of NUL bytes and then one CR.
std::string_view take_line(Lines& lines);

// One line at a time, for callers that do not need speed.
enum class LineStatus { line, end, failed };
struct LineResult {
    LineStatus status;
    std::string_view line;
    int error = 0;
};
LineResult next_line(LineReader& reader);

// Reads all the remaining data into the block, so the file itself is no longer
// needed (the output is about to cut the same file).
int read_whole(LineReader& reader);

// ---------------------------------------------------------------- rewriting

struct Counters {
    std::int64_t lines_total = 0;
    std::int64_t lines_found = 0;
    std::int64_t found_count = 0;
    std::int64_t lines_limit = 0;
    std::int64_t after_count = 0;
    std::int64_t before_count = 0;
};

// The four texts of the job and what is prepared from them once per run.
struct Job {
    std::string search;
    std::string find;
    std::string before;
    std::string after;
    text::Finder search_finder;
    text::Finder find_finder;
    std::vector<std::size_t> find_border;
    bool search_can_match = false;      // a line holds no LF and no 0x1A
    bool before_holds_find = false;     // then every later occurrence of a line gets `after`
    std::size_t widest_replacement = 1; // the longer of `before` and `after`, at least 1

    // Whether a `find` spans the written text and the original rest of a line
    // is mostly settled by a short walk of the automaton; where the walk grows
    // long (a long `find` that overlaps itself), these tables settle it in
    // |find|/64 words: the split points b (1 <= b < |find|) where find[0, b)
    // can end the written text, for each automaton state, and where
    // find[b, |find|) can begin the rest, for each state of the automaton of
    // the reversed `find`, run from the end of the line.
    std::size_t walk_limit = 64;
    std::size_t split_words = 0; // words per set; 0: no tables (`find` too short or too long)
    std::vector<std::uint64_t> prefix_splits;
    std::vector<std::uint64_t> suffix_splits;
    std::string reversed_find;
    std::vector<std::size_t> reversed_border;
    // The reversed automaton's state at each offset of the current line,
    // built on first need.
    std::vector<std::uint16_t> suffix_state;
    bool suffix_state_ready = false;
};

// The job's texts are copied; the result must not be copied afterwards, as its
// finder looks at its own `search`.
std::unique_ptr<Job> make_job(std::string_view search, std::string_view find, std::string_view before,
                              std::string_view after);

// Appends `line` with every occurrence of `search` replaced, left to right: by
// `before` where it begins at or before the first `find` of the line as
// rewritten so far, by `after` otherwise. Appends no line end. Linear in the
// line and the output.
void rewrite_line(std::string_view line, Job& job, Counters& counters, Sink& sink);

// rewrite_line, where the first occurrence of `search` is known to begin at
// offset `first` of the line (npos: there is none).
void rewrite_line_from(std::string_view line, std::size_t first, Job& job, Counters& counters, Sink& sink);

// Rewrites every line of the run and appends each with CR LF.
void rewrite_lines(Lines lines, Job& job, Counters& counters, Sink& sink);

} // namespace run
