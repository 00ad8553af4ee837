// The long scan: the pass over a line longer than the reader's block that
// finds its end. Such a line is never held: the scan reads it a block at a
// time to its end, keeping only what its line end needs (its last two bytes,
// where its bytes other than NUL end, and where the last watched byte
// stands), and hands out its place in the file.
#include "input/input.h"
#include "input/line_end.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tirvokal::input {
namespace {

// The offset of the last byte other than NUL, or npos. Eight bytes at a
// time: a long line may be gigabytes of NUL (a sparse file).
std::size_t last_non_nul(std::string_view bytes) {
    std::size_t end = bytes.size();
    while (end >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + end - 8, 8);
        if (word != 0) {
            break;
        }
        end -= 8;
    }
    while (end > 0 && bytes[end - 1] == '\0') {
        --end;
    }
    return end == 0 ? std::string_view::npos : end - 1;
}

} // namespace

ReadResult LineReader::take_long_line() {
    if (const int error = start_long_scan(); error != 0) {
        return fail_long_scan(error);
    }
    for (;;) {
        if (const int error = keep(std::string_view(block_.get(), end_)); error != 0) {
            return fail_long_scan(error);
        }
        pass_block();
        if (data_ended_) {
            // The data's last line, without LF: its trailing NULs and one CR
            // go. The next call finds the end.
            const LongScan& scan = long_;
            delivered_any_ = true;
            return end_long_scan(scan.non_nul_end - (scan.non_nul_end_is_cr ? 1 : 0));
        }
        std::size_t from = 0;
        if (const int error = read_more(from); error != 0) {
            return fail_long_scan(error);
        }
        if (from == end_) {
            continue; // nothing more: the data has ended
        }
        if (const std::size_t lf = settle_long_bytes(from); lf != std::string_view::npos) {
            if (const int error = keep(std::string_view(block_.get(), lf)); error != 0) {
                return fail_long_scan(error);
            }
            return end_at_lf(lf);
        }
    }
}

int LineReader::start_long_scan() {
    static_assert(sizeof(LongScan::last_two) == crs_taken_by_lf);
    LongScan& scan = long_;
    scan = LongScan{};
    scan.active = true;
    scan.start = block_offset_;
    scan.non_nul_end = scan.watched_end = scan.start;
    if (streamed()) {
        if (!scratch_.is_open()) {
            // Beside the output, which takes these bytes next anyway.
            int fd = -1;
            if (const int error = system::open_scratch(".", fd); error != 0) {
                return error;
            }
            scratch_ = system::File(fd);
        }
        if (const int error = system::truncate_fd(scratch_.fd(), 0, 0); error != 0) {
            return error;
        }
        scratch_at_ = scan.start;
    }
    check();
    return 0;
}

int LineReader::keep(std::string_view bytes) const {
    return streamed() ? system::write_all(scratch_.fd(), bytes.data(), bytes.size()) : 0;
}

ReadResult LineReader::fail_long_scan(int error) {
    long_ = LongScan{};
    ended_ = true;
    check();
    return {ReadStatus::failed, {}, {}, error};
}

void LineReader::pass_block() {
    LongScan& scan = long_;
    const std::string_view seen(block_.get(), end_);
    const std::size_t last_kept = last_non_nul(seen);
    if (last_kept != std::string_view::npos) {
        scan.non_nul_end = block_offset_ + static_cast<std::int64_t>(last_kept) + 1;
        scan.non_nul_end_is_cr = seen[last_kept] == '\r';
    }
    if (!scan.watched_noted) {
        note_watched(seen, scan.watched_end);
    }
    scan.watched_noted = false;
    remember_last_two(seen);
    block_offset_ += static_cast<std::int64_t>(end_);
    begin_ = lf_free_ = end_ = 0;
    check();
}

std::size_t LineReader::settle_long_bytes(std::size_t from) {
    LongScan& scan = long_;
    const char* const block = block_.get();
    // Most blocks of a long line hold no LF and no 0x1A: one pass tells,
    // noting the watched byte on the way, and the block's data rules need no
    // search of their own.
    const text::StopScan stops = text::scan_to_stop(std::string_view(block + from, end_ - from), '\n',
                                                    data_end_byte, watching_ ? watched_ : '\n');
    if (stops.stop == std::string_view::npos) {
        if (stops.last_watched != std::string_view::npos) {
            scan.watched_end = block_offset_ + static_cast<std::int64_t>(from + stops.last_watched) + 1;
        }
        scan.watched_noted = true;
        settle_new_bytes(from, true);
        lf_free_ = end_;
        check();
        return std::string_view::npos;
    }
    settle_new_bytes(from);
    const void* found = std::memchr(block, '\n', end_);
    lf_free_ = found == nullptr ? end_ : 0;
    check();
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - block);
}

ReadResult LineReader::end_at_lf(std::size_t lf) {
    LongScan& scan = long_;
    const std::string_view in_front(block_.get(), lf);
    note_watched(in_front, scan.watched_end);
    remember_last_two(in_front);
    const std::size_t crs = crs_going_with_lf(std::string_view(scan.last_two, scan.last_two_held));
    begin_ = lf_free_ = lf + 1;
    delivered_any_ = true;
    return end_long_scan(block_offset_ + static_cast<std::int64_t>(lf) - static_cast<std::int64_t>(crs));
}

ReadResult LineReader::end_long_scan(std::int64_t end) {
    const LongScan scan = std::exchange(long_, LongScan{});
    check();
    const std::int64_t length = end - scan.start;
    return ReadResult{
        ReadStatus::long_line,
        {},
        {scan.start, length, watching_ ? std::min(scan.watched_end - scan.start, length) : length}};
}

void LineReader::note_watched(std::string_view seen, std::int64_t& watched_end) const {
    if (!watching_) {
        return;
    }
    if (const std::size_t hit = text::last_byte(seen, watched_); hit != std::string_view::npos) {
        watched_end = block_offset_ + static_cast<std::int64_t>(hit) + 1;
    }
}

void LineReader::remember_last_two(std::string_view more) {
    LongScan& scan = long_;
    for (const char byte : more.substr(more.size() > crs_taken_by_lf ? more.size() - crs_taken_by_lf : 0)) {
        if (scan.last_two_held == crs_taken_by_lf) {
            scan.last_two[0] = scan.last_two[1];
            scan.last_two_held = 1;
        }
        scan.last_two[scan.last_two_held++] = byte;
    }
}

} // namespace tirvokal::input
