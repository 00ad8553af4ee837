// The input as lines. The reader reads the file in large reads into a block of
// fixed size and hands out runs of whole lines as views into it; a line that
// does not fit the block is never grown into memory: the reader scans it to
// its end and hands out its place in the file instead, for the long-line path
// to read again a window at a time.
//
// Words used here and in the input module: the *block* is the reader's buffer
// of fixed size (default_block_size) and what one filling of it holds; a
// *run* of lines (Lines) is one or more whole lines handed out at once; a
// *long line* is a line longer than the block; the *long scan* is the pass
// over a long line that finds its end.
//
// The data ends at the first byte 0x1A or the file's end; of a file that grows
// while it is read, only the line holding the last byte present at open is
// completed. Failures are values: an errno.
//
// An input whose first two bytes are a byte-order mark (FF FE or FE FF) is
// UTF-16: the reader hands out its units as unit bytes (text/units.h), to
// which every rule here applies as it stands, and holds them as it holds a
// pipe's bytes (a long line in the scratch file). Its bytes and offsets are
// the unit bytes', but for the size at open and the bytes counted for the
// progress line, which are the file's.
#pragma once

#include "input/unit_source.h"
#include "system/failure.h"
#include "system/file.h"
#include "system/system.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

namespace tirvokal::input {

// A run of whole lines as they stand in the file, line ends included, valid
// until the next call on the reader. An unterminated run is the data's last
// line, which had no LF.
struct Lines {
    std::string_view raw;
    bool unterminated = false;
};

// A line longer than the block, by its place in the file: `length` bytes from
// offset `start`, its line end already left out. No byte the reader watches
// (watch_byte) stands at or behind `watched_end` from `start`: it is behind
// the last one the scan saw, 0 when it saw none, and `length` when no byte is
// watched.
struct LongLine {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t watched_end = 0;
};

enum class ReadStatus { lines, long_line, end, failed };

struct ReadResult {
    ReadStatus status;
    Lines lines;        // ReadStatus::lines
    LongLine long_line; // ReadStatus::long_line
    int error = 0;      // ReadStatus::failed
};

constexpr std::size_t default_block_size = std::size_t{1} << 20;
// The smallest block: long enough for any line end and a few bytes.
constexpr std::size_t smallest_block_size = 16;
// The block a UTF-16 input is read into, for a reader opened with
// `block_size`: half of it, no smaller than the smallest. The pipelined run
// holds each block's output a second time, as the file's bytes (twice the
// unit bytes of text below 0x80), so in half the block its blocks and
// buffers take the memory of a byte input's, and each write is as large.
constexpr std::size_t units_block_size(std::size_t block_size) {
    return block_size / 2 > smallest_block_size ? block_size / 2 : smallest_block_size;
}
// A file smaller than the block by more than this gets a block of its size
// and this much: space to see its end, or the line it grew by since the open.
constexpr std::size_t small_input_slack = 4096;

// Cuts the next line off the front of `lines` (which must not be empty) and
// returns it without its line end.
std::string_view take_line(Lines& lines);

class LineReader {
public:
    LineReader() = default; // no file: at its end from the start
    LineReader(LineReader&& other) noexcept = default;
    LineReader& operator=(LineReader&& other) noexcept = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() = default;

    // Opens `file` for reading in one open, without blocking on a FIFO or
    // device. Fails (the driver's missing-input line) for every open
    // failure, a directory, and a size of 0. A block device is measured by
    // its end. The block is `block_size` bytes, or less for a file much
    // smaller than that.
    //
    // A FIFO, a pipe and a character device have no size (has_size): they
    // are read to their end, after await_data. A line of theirs longer than
    // the block is kept in a scratch file in the working directory while it
    // is scanned, so that the long-line path can read it again
    // (read_input_at).
    static std::variant<LineReader, system::Failure> open(const std::string& file,
                                                          std::size_t block_size = default_block_size);

    // For an input without a size, before anything else is asked of the
    // reader: waits for its first byte or its end (a FIFO for its writer, as a
    // blocking open would). ENODATA when the end comes first, an empty input
    // as a file of size 0 is; other failures as errnos. 0 at once for an
    // input with a size.
    int await_data();

    // Before anything else is asked of the reader (after await_data): tells
    // whether the input is UTF-16 from its first two bytes, which a file's
    // reader reads where they stand. 0, or the errno of a failed read.
    int read_start();

    // UTF-16 in this order, once read_start or await_data has run; none for
    // an input of bytes.
    std::optional<text::ByteOrder> input_order() const;

    // A UTF-16 input's last byte that had no partner, once the data has
    // ended at the file's end: no unit, written behind the output's last
    // line end.
    std::optional<char> odd_last_byte() const;

    // The next run of whole lines (one or more), a long line, the end, or a
    // failed read. After a long line the reader goes on behind its line end.
    ReadResult next_lines();

    // Has the reader note in each long line where its last `byte` stands
    // (LongLine::watched_end). The scan for the line's end passes every byte
    // anyway, and this spares the long-line path a pass of its own over the
    // line to learn where its last `find` may end.
    void watch_byte(char byte) {
        watching_ = true;
        watched_ = byte;
    }

    // Has the reader add the number of bytes of every read of the input to
    // `counter`, for a progress line on another thread.
    void count_bytes(std::atomic<std::int64_t>* counter) { counted_ = counter; }

    // Up to `size` bytes of the input at file offset `offset`, for the
    // long-line path; `count` is 0 at the file's end. Does not move the
    // reader. 0 or an errno. Of an input without a size only the long line
    // last scanned can be read, as far as the scan has passed.
    int read_input_at(std::int64_t offset, char* data, std::size_t size, std::size_t& count) const;

    // Reads all the remaining data into memory, so the file itself is no
    // longer needed (the output is about to cut the same file). The one place
    // where the block grows; ENOMEM when the memory is not to be had, before
    // anything is cut.
    int read_whole();

    // For a caller that keeps the run of lines last handed out while the
    // reader reads on: the reader goes on in `block` (`size` bytes, which
    // must be the reader's block size), with the bytes not yet handed out
    // moved to its front, and `block` receives the block that holds the run.
    // False, with nothing changed, for a reader that holds the whole input
    // (read_whole) or a block of another size.
    bool exchange_block(std::unique_ptr<char[]>& block, std::size_t size);

    // The size of the reader's block.
    std::size_t block_size() const { return capacity_; }

    // The input's size when it was opened (a block device's end; 0 for no
    // file and for an input without a size); of a range, the bytes from its
    // first line start to its end.
    std::int64_t size_at_open() const { return size_at_open_ - first_offset_; }
    // False for an input without a size (a FIFO, a pipe, a device), which is
    // read to its end whatever size_at_open says.
    bool has_size() const { return !sizeless_; }

    // The file the reader reads; none for a reader without a file.
    std::optional<system::FileId> input_file() const;

    // A reader of the lines of `file` that start in [begin, end) of its first
    // `size` bytes, so that a file split into ranges at any offsets is
    // rewritten range by range, the ranges' lines together being the file's:
    // a line starts at offset 0 or right behind an LF, and a range's last
    // line is taken whole, past `end`, up to its LF (the line that holds byte
    // `size` - 1 as a reader of the whole file completes it). Every data-end
    // rule holds as for the whole file, so a range's data also ends at a 0x1A
    // (ended_at_mark). Fails as open does, with ESPIPE for an input that
    // cannot be read at an offset (a FIFO, a pipe, a device), ENOTSUP for a
    // UTF-16 file (its first two bytes a byte-order mark), whose lines are
    // units, and EINVAL for a range that is none.
    static std::variant<LineReader, system::Failure> open_range(const std::string& file, std::int64_t begin,
                                                                std::int64_t end, std::int64_t size,
                                                                std::size_t block_size = default_block_size);

    // A reader of `data`, which it copies: the same lines as from a file of
    // those bytes, empty data included. ENOTSUP for UTF-16 data (a
    // byte-order mark first), which is read from a file; ENOMEM.
    static std::variant<LineReader, system::Failure> open_bytes(std::string_view data);

    // Whether the data ended at a byte 0x1A, once the reader has said so much
    // (next_lines has reached it).
    bool ended_at_mark() const { return ended_at_mark_; }

private:
    // The byte that ends the data wherever it stands.
    static constexpr char data_end_byte = 0x1A;

    // ---------------------------------------------- blocks (input.cpp)

    // Applies the data-end rules to the bytes [from, end_) just read: the
    // first 0x1A ends the data; once the size at open is reached, the data
    // ends after the line that holds the last byte counted at open. A caller
    // that has seen that the bytes hold neither LF nor 0x1A says so
    // (`stop_free`), and neither is searched for again.
    void settle_new_bytes(std::size_t from, bool stop_free = false);

    // Space for the whole rest of the file in the block (read_whole only).
    int grow();

    // The input's first read: at least two bytes, unless its end comes
    // first; where they are a byte-order mark, the rest goes to a unit
    // source, which reads the input from then on. 0, or an errno.
    int read_first();

    // The input is UTF-16 in `order`, and data[0, size) are the bytes read
    // behind its mark: a unit source reads it from then on, and the block,
    // empty, becomes a UTF-16 input's (units_block_size). 0 or ENOMEM.
    int start_units(text::ByteOrder order, const char* data, std::size_t size);

    // Read as a pipe is: to its end, a long line kept in the scratch file
    // (the bytes come from no offset of the file).
    bool streamed() const { return sizeless_ || units_ != nullptr; }

    // Moves the data not handed out to the front and reads once behind it
    // (an input without a size: until the block is full or the end comes,
    // unless `once`): the bytes read are [from, end_), not settled yet. 0,
    // or an errno.
    int read_more(std::size_t& from, bool once = false);

    // read_more, with the bytes read settled. 0, or an errno.
    int fill();

    // ------------------------------------ the long scan (long_scan.cpp)

    // The block is full and holds no LF: a line longer than the block, which
    // starts at the block's first byte. Reads on to its end, keeping only what
    // its line end needs (its last two bytes, and where its bytes other than
    // NUL end), and leaves the block at the data behind it.
    ReadResult take_long_line();

    // The scan's first step: the line starts at the block's first byte. An
    // input without a size cannot be read again, so its long line is kept in
    // the scratch file from that byte on, in place of the one before. 0, or
    // an errno.
    int start_long_scan();

    // Appends to the scratch file what the scan has passed of the line of an
    // input without a size; nothing for other inputs. 0, or an errno.
    int keep(std::string_view bytes) const;

    // The scan stops at a failure, which ends the reader.
    ReadResult fail_long_scan(int error);

    // Passes the block, all of which belongs to the line: keeps what the
    // line's end needs of it and moves the block's offset behind it, the
    // block left empty.
    void pass_block();

    // Settles the bytes [from, end_) just read into the block: the offset of
    // the LF that ends the line, or npos when the line goes on past them (or
    // the data ends in them).
    std::size_t settle_long_bytes(std::size_t from);

    // The line ends at the LF at `lf` of the block: the reader goes on behind it.
    ReadResult end_at_lf(std::size_t lf);

    // The scan is over and the line ends at file offset `end` (its line end
    // left out): the line as the scan saw it.
    ReadResult end_long_scan(std::int64_t end);

    // Moves `watched_end` behind the last watched byte of `seen`, the bytes
    // at the front of the block.
    void note_watched(std::string_view seen, std::int64_t& watched_end) const;

    // Keeps the line's last two bytes of what the scan has seen, `more`
    // included.
    void remember_last_two(std::string_view more);

    // The invariants below, asserted after every step that changes them.
    void check() const;

    system::File file_; // none: no file, and then ended_ or whole_ (open_bytes)
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::int64_t size_at_open_ = 0;
    std::unique_ptr<char[]> block_; // capacity_ bytes; grows only in read_whole
    std::size_t capacity_ = 0;
    // begin_ <= lf_free_ <= end_ <= capacity_: [begin_, end_) is the data not
    // yet handed out, and [begin_, lf_free_) holds no LF.
    std::size_t begin_ = 0;
    std::size_t lf_free_ = 0;
    std::size_t end_ = 0;
    // The file offset of block_[0]. Until the data ends, the next read starts
    // at block_offset_ + end_.
    std::int64_t block_offset_ = 0;
    bool cut_pending_ = false;   // the size at open is reached: the data ends at the next LF
    bool data_ended_ = false;    // nothing more will be read: [begin_, end_) is all that is left
    bool delivered_any_ = false; // a line has been handed out (empty data still gives one)
    bool ended_ = true;          // the end (or a failure) has been reported: nothing more comes
    bool whole_ = false;         // read_whole: the block holds all the data and may grow
    bool watching_ = false;      // watch_byte: long lines note where watched_ last stands
    char watched_ = 0;
    std::atomic<std::int64_t>* counted_ = nullptr; // count_bytes
    // A range (open_range): the file is read at offsets from first_offset_,
    // a line start, and size_at_open_ is the range's end, which the data-end
    // rule completes the last line behind.
    bool at_offsets_ = false;
    std::int64_t first_offset_ = 0;
    bool ended_at_mark_ = false; // the data ended at a 0x1A
    // An input without a size (a FIFO, a pipe, a device): read to its end,
    // never again at an offset, its size_at_open_ 0. The scratch file holds
    // the bytes of its long line that the scan has passed: its byte 0 is the
    // input's byte scratch_at_, which is long_.start while the scan is active.
    bool sizeless_ = false;
    bool end_seen_ = false; // a read of it has found its end: no more reads
    // The first read has looked for a byte-order mark; units_ holds the
    // source of a UTF-16 input's unit bytes (null for bytes), which reads the
    // file from then on.
    bool started_ = false;
    std::unique_ptr<UnitSource> units_;
    system::File scratch_;
    std::int64_t scratch_at_ = 0;
    // The long scan (long_scan.cpp), while next_lines runs it: what the
    // line's end needs of what it has passed. Offsets are the file's. While
    // `active` (check() asserts it):
    // - the line starts at `start`, at or in front of block_offset_, and the
    //   bytes of the file from `start` to block_offset_ are the line's bytes
    //   that the scan has passed; the block holds no byte of another line in
    //   front of the scan (begin_ == 0), and the reader has a file and reads
    //   in blocks (not read_whole);
    // - last_two holds the last min(2, passed) of the passed bytes;
    // - non_nul_end lies in [start, block_offset_]: behind the last passed
    //   byte other than NUL (`start` when there is none), which is a CR
    //   where non_nul_end_is_cr;
    // - watched_end lies in [start, block_offset_ + end_]: behind the last
    //   watched byte seen, `start` when none was seen or none is watched;
    //   watched_noted says that the block's bytes, which hold no LF, have been
    //   searched for it already.
    // When the scan is not active, long_ is LongScan{}.
    struct LongScan {
        bool active = false;
        std::int64_t start = 0;
        char last_two[2] = {};
        std::size_t last_two_held = 0;
        std::int64_t non_nul_end = 0;
        bool non_nul_end_is_cr = false;
        std::int64_t watched_end = 0;
        bool watched_noted = false;
    };
    LongScan long_;
};

} // namespace tirvokal::input
