// The reader's steps, shared by the two files of the input module: the reading
// of blocks of whole lines (input.cpp) and the scan of a line longer than the
// block (long_scan.cpp). Private to the input module.
#pragma once

#include "input/input.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tirvokal::input {

constexpr char data_end_byte = 0x1A;

// The steps, with access to the reader's state.
struct ReaderSteps {
    // ---------------------------------------------- blocks (input.cpp)

    // The last LF in [from, to), or npos.
    static std::size_t last_lf(const char* block, std::size_t from, std::size_t to);

    // Applies the data-end rules to the bytes [from, end_) just read: the
    // first 0x1A ends the data; once the size at open is reached, the data
    // ends after the line that holds the last byte counted at open. A caller
    // that has seen that the bytes hold neither LF nor 0x1A says so
    // (`stop_free`), and neither is searched for again.
    static void settle_new_bytes(LineReader& reader, std::size_t from, bool stop_free = false);

    // Space for the whole rest of the file in the block (read_whole only).
    static int grow(LineReader& reader);

    // Moves the data not handed out to the front and reads once behind it
    // (an input without a size: until the block is full or the end comes,
    // unless `once`): the bytes read are [from, end_), not settled yet. 0,
    // or an errno.
    static int read_more(LineReader& reader, std::size_t& from, bool once = false);

    // read_more, with the bytes read settled. 0, or an errno.
    static int fill(LineReader& reader);

    // ------------------------------------ the long scan (long_scan.cpp)

    // The block is full and holds no LF: a line longer than the block, which
    // starts at the block's first byte. Reads on to its end, keeping only what
    // its line end needs (its last two bytes, and where its bytes other than
    // NUL end), and leaves the block at the data behind it.
    static ReadResult take_long_line(LineReader& reader);

    // The scan's first step: the line starts at the block's first byte. An
    // input without a size cannot be read again, so its long line is kept in
    // the scratch file from that byte on, in place of the one before. 0, or
    // an errno.
    static int start_long_scan(LineReader& reader);

    // Appends to the scratch file what the scan has passed of the line of an
    // input without a size; nothing for other inputs. 0, or an errno.
    static int keep(const LineReader& reader, std::string_view bytes);

    // The scan stops at a failure, which ends the reader.
    static ReadResult fail_long_scan(LineReader& reader, int error);

    // Passes the block, all of which belongs to the line: keeps what the
    // line's end needs of it and moves the block's offset behind it, the
    // block left empty.
    static void pass_block(LineReader& reader);

    // Settles the bytes [from, end_) just read into the block: the offset of
    // the LF that ends the line, or npos when the line goes on past them (or
    // the data ends in them).
    static std::size_t settle_long_bytes(LineReader& reader, std::size_t from);

    // The line ends at the LF at `lf` of the block: the reader goes on behind it.
    static ReadResult end_at_lf(LineReader& reader, std::size_t lf);

    // The scan is over and the line ends at file offset `end` (its line end
    // left out): the line as the scan saw it.
    static ReadResult end_long_scan(LineReader& reader, std::int64_t end);

    // Moves `watched_end` behind the last watched byte of `seen`, the bytes
    // at the front of the block.
    static void note_watched(const LineReader& reader, std::string_view seen, std::int64_t& watched_end);

    // Keeps the line's last two bytes of what the scan has seen, `more`
    // included.
    static void remember_last_two(LineReader& reader, std::string_view more);

    // The offset of the last byte other than NUL, or npos. Eight bytes at a
    // time: a long line may be gigabytes of NUL (a sparse file).
    static std::size_t last_non_nul(std::string_view bytes);
};

} // namespace tirvokal::input
