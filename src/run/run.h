// The replacement run: the input file read as lines, each line rewritten by
// position, and the result written to the output file.
//
// Data flows in large blocks: the reader hands out runs of whole lines as views
// into its block, rewrite_lines appends their rewritten form with CR LF to the
// output's buffer, and the output sends that buffer to the file in large writes.
// Failures are values: an errno, which the driver turns into its one line.
#pragma once

#include "run/straddle.h"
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

struct Failure {
    int error;          // errno
    bool input = false; // the input failed (read whole for an in-place output)
};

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

// ---------------------------------------------------------------- output

enum class OutputMode {
    memory,   // tests: the buffer only grows
    replace,  // a temporary file beside the target, renamed over it at commit
    in_place, // the target itself, cut to length 0 (directory refused a temporary file)
    direct,   // a device or FIFO: written as it is, never replaced or removed
};

// The thread that writes a full buffer while the next one is being filled;
// defined with the output.
struct Writer;

struct Output {
    OutputMode mode = OutputMode::memory;
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    std::size_t capacity = 0;
    int error = 0; // the first write failure; later writes are skipped
    std::string target_path;
    std::string temp_path;
    bool committed = false;
    std::unique_ptr<Writer> writer; // none in memory mode

    Output(); // out of line: Writer is complete only there
    Output(Output&& other) noexcept;
    Output& operator=(Output&& other) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // Removes the temporary file unless the output was committed.
    ~Output();
};

constexpr std::size_t default_output_buffer_size = std::size_t{1} << 20;

Output memory_output();

// Creates the output for `name` (the program uses "tirvokal.out"). A symbolic
// link is followed; an existing file's permission bits, owner and group are
// kept. When the output will be written in place over the input's own file,
// the input is read whole first.
std::variant<Output, Failure> create_output(const std::string& name, LineReader& input,
                                            std::size_t buffer_size = default_output_buffer_size);

// Writes what is buffered, closes and renames into place. 0 or an errno.
int commit(Output& output);

// Writes out the buffer (or grows it, in memory mode) to make room for `bytes`.
void spill(Output& output, std::string_view bytes);

// Room for `room` bytes behind the buffered ones, to be written directly and
// then added to `used`; the buffer is written out (or grown, in memory mode)
// as needed. Null where the buffer can never hold that many.
char* make_reserve(Output& output, std::size_t room);
inline char* reserve(Output& output, std::size_t room) {
    return output.capacity - output.used >= room ? output.buffer.get() + output.used
                                                 : make_reserve(output, room);
}

// Makes `room` free bytes behind the buffered ones, writing out the bytes in
// front of `kept_at` and moving the rest to the front (they may still be
// rewritten); `kept_at` follows them. False when the kept bytes leave too
// little room.
bool make_room(Output& output, std::size_t& kept_at, std::size_t room);

// Copies up to 16 bytes with fixed-size moves, which cost less than a call
// for the short gaps and replacements that dense lines are made of.
inline void copy_short(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

inline void append(Output& output, std::string_view bytes) {
    if (bytes.size() > output.capacity - output.used) {
        spill(output, bytes);
        return;
    }
    char* const to = output.buffer.get() + output.used;
    if (bytes.size() <= 16) {
        copy_short(to, bytes.data(), bytes.size());
    } else {
        std::memcpy(to, bytes.data(), bytes.size());
    }
    output.used += bytes.size();
}

inline void append_line_end(Output& output) {
    if (output.capacity - output.used < 2) {
        spill(output, "\r\n");
        return;
    }
    output.buffer[output.used] = '\r';
    output.buffer[output.used + 1] = '\n';
    output.used += 2;
}

// The bytes written to a memory output.
inline std::string_view contents(const Output& output) {
    return {output.buffer.get(), output.used};
}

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
    // is mostly settled by a short walk of the automaton; where the walk would
    // grow long (a long `find` that overlaps itself), the straddle tables
    // settle it from the automaton's state and the reversed automaton's state
    // at the occurrence.
    std::size_t walk_limit = 2;
    Straddle straddle;
    // The reversed automaton's states of the current line, for its offsets
    // [rest_state_from, rest_state_end) (empty at a line's start): computed a
    // block of at least |find| offsets at a time, from a window reaching
    // |find| - 1 bytes further, so that they cost O(1) an offset.
    std::vector<std::uint32_t> rest_state;
    std::size_t rest_state_from = 0;
    std::size_t rest_state_end = 0;
};

// The job's texts are copied; the result must not be copied afterwards, as its
// finder looks at its own `search`.
std::unique_ptr<Job> make_job(std::string_view search, std::string_view find, std::string_view before,
                              std::string_view after);

// Appends `line` with every occurrence of `search` replaced, left to right: by
// `before` where it begins at or before the first `find` of the line as
// rewritten so far, by `after` otherwise. Appends no line end. Linear in the
// line and the output.
void rewrite_line(std::string_view line, Job& job, Counters& counters, Output& output);

// rewrite_line, where the first occurrence of `search` is known to begin at
// offset `first` of the line (npos: there is none).
void rewrite_line_from(std::string_view line, std::size_t first, Job& job, Counters& counters,
                       Output& output);

// Rewrites every line of the run and appends each with CR LF.
void rewrite_lines(Lines lines, Job& job, Counters& counters, Output& output);

} // namespace run
