// The long scan: the pass over a line longer than the reader's block that
// finds its end. Such a line is never held: the scan reads it a block at a
// time to its end, keeping only what its line end needs (its last two bytes,
// where its bytes other than NUL end, and where the last watched byte
// stands), and hands out its place in the file.
#include "input/input.h"
#include "input/line_end.h"
#include "input/reader_steps.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tirvokal::input {

ReadResult ReaderSteps::take_long_line(LineReader& reader) {
    if (const int error = start_long_scan(reader); error != 0) {
        return fail_long_scan(reader, error);
    }
    for (;;) {
        if (const int error = keep(reader, std::string_view(reader.block_.get(), reader.end_)); error != 0) {
            return fail_long_scan(reader, error);
        }
        pass_block(reader);
        if (reader.data_ended_) {
            // The data's last line, without LF: its trailing NULs and one CR
            // go. The next call finds the end.
            const LineReader::LongScan& scan = reader.long_;
            reader.delivered_any_ = true;
            return end_long_scan(reader, scan.non_nul_end - (scan.non_nul_end_is_cr ? 1 : 0));
        }
        std::size_t from = 0;
        if (const int error = read_more(reader, from); error != 0) {
            return fail_long_scan(reader, error);
        }
        if (from == reader.end_) {
            continue; // nothing more: the data has ended
        }
        if (const std::size_t lf = settle_long_bytes(reader, from); lf != std::string_view::npos) {
            if (const int error = keep(reader, std::string_view(reader.block_.get(), lf)); error != 0) {
                return fail_long_scan(reader, error);
            }
            return end_at_lf(reader, lf);
        }
    }
}

int ReaderSteps::start_long_scan(LineReader& reader) {
    static_assert(sizeof(LineReader::LongScan::last_two) == crs_taken_by_lf);
    LineReader::LongScan& scan = reader.long_;
    scan = LineReader::LongScan{};
    scan.active = true;
    scan.start = reader.block_offset_;
    scan.non_nul_end = scan.watched_end = scan.start;
    if (reader.sizeless_) {
        if (reader.scratch_fd_ < 0) {
            // Beside the output, which takes these bytes next anyway.
            if (const int error = system::open_scratch(".", reader.scratch_fd_); error != 0) {
                reader.scratch_fd_ = -1;
                return error;
            }
        }
        if (const int error = system::truncate_fd(reader.scratch_fd_, 0, 0); error != 0) {
            return error;
        }
        reader.scratch_at_ = scan.start;
    }
    reader.check();
    return 0;
}

int ReaderSteps::keep(const LineReader& reader, std::string_view bytes) {
    return reader.sizeless_ ? system::write_all(reader.scratch_fd_, bytes.data(), bytes.size()) : 0;
}

ReadResult ReaderSteps::fail_long_scan(LineReader& reader, int error) {
    reader.long_ = LineReader::LongScan{};
    reader.ended_ = true;
    reader.check();
    return {ReadStatus::failed, {}, {}, error};
}

void ReaderSteps::pass_block(LineReader& reader) {
    LineReader::LongScan& scan = reader.long_;
    const std::string_view seen(reader.block_.get(), reader.end_);
    const std::size_t last_kept = last_non_nul(seen);
    if (last_kept != std::string_view::npos) {
        scan.non_nul_end = reader.block_offset_ + static_cast<std::int64_t>(last_kept) + 1;
        scan.non_nul_end_is_cr = seen[last_kept] == '\r';
    }
    if (!scan.watched_noted) {
        note_watched(reader, seen, scan.watched_end);
    }
    scan.watched_noted = false;
    remember_last_two(reader, seen);
    reader.block_offset_ += static_cast<std::int64_t>(reader.end_);
    reader.begin_ = reader.lf_free_ = reader.end_ = 0;
    reader.check();
}

std::size_t ReaderSteps::settle_long_bytes(LineReader& reader, std::size_t from) {
    LineReader::LongScan& scan = reader.long_;
    const char* const block = reader.block_.get();
    // Most blocks of a long line hold no LF and no 0x1A: one pass tells,
    // noting the watched byte on the way, and the block's data rules need no
    // search of their own.
    const text::StopScan stops = text::scan_to_stop(std::string_view(block + from, reader.end_ - from), '\n',
                                                    data_end_byte, reader.watching_ ? reader.watched_ : '\n');
    if (stops.stop == std::string_view::npos) {
        if (stops.last_watched != std::string_view::npos) {
            scan.watched_end =
                reader.block_offset_ + static_cast<std::int64_t>(from + stops.last_watched) + 1;
        }
        scan.watched_noted = true;
        settle_new_bytes(reader, from, true);
        reader.lf_free_ = reader.end_;
        reader.check();
        return std::string_view::npos;
    }
    settle_new_bytes(reader, from);
    const void* found = std::memchr(block, '\n', reader.end_);
    reader.lf_free_ = found == nullptr ? reader.end_ : 0;
    reader.check();
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - block);
}

ReadResult ReaderSteps::end_at_lf(LineReader& reader, std::size_t lf) {
    LineReader::LongScan& scan = reader.long_;
    const std::string_view in_front(reader.block_.get(), lf);
    note_watched(reader, in_front, scan.watched_end);
    remember_last_two(reader, in_front);
    const std::size_t crs = crs_going_with_lf(std::string_view(scan.last_two, scan.last_two_held));
    reader.begin_ = reader.lf_free_ = lf + 1;
    reader.delivered_any_ = true;
    return end_long_scan(reader, reader.block_offset_ + static_cast<std::int64_t>(lf) -
                                     static_cast<std::int64_t>(crs));
}

ReadResult ReaderSteps::end_long_scan(LineReader& reader, std::int64_t end) {
    const LineReader::LongScan scan = std::exchange(reader.long_, LineReader::LongScan{});
    reader.check();
    const std::int64_t length = end - scan.start;
    return ReadResult{
        ReadStatus::long_line,
        {},
        {scan.start, length, reader.watching_ ? std::min(scan.watched_end - scan.start, length) : length}};
}

void ReaderSteps::note_watched(const LineReader& reader, std::string_view seen, std::int64_t& watched_end) {
    if (!reader.watching_) {
        return;
    }
    if (const std::size_t hit = text::last_byte(seen, reader.watched_); hit != std::string_view::npos) {
        watched_end = reader.block_offset_ + static_cast<std::int64_t>(hit) + 1;
    }
}

void ReaderSteps::remember_last_two(LineReader& reader, std::string_view more) {
    LineReader::LongScan& scan = reader.long_;
    for (const char byte : more.substr(more.size() > crs_taken_by_lf ? more.size() - crs_taken_by_lf : 0)) {
        if (scan.last_two_held == crs_taken_by_lf) {
            scan.last_two[0] = scan.last_two[1];
            scan.last_two_held = 1;
        }
        scan.last_two[scan.last_two_held++] = byte;
    }
}

std::size_t ReaderSteps::last_non_nul(std::string_view bytes) {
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

} // namespace tirvokal::input
