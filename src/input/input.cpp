// The input reader: one open, then large reads into a block of fixed size.
// Lines are cut by byte rules alone, never by where a read happened to end; a
// line longer than the block goes to the long scan (long_scan.cpp), which
// hands it out by its place in the file, so memory stays the block's whatever
// the line.
#include "input/input.h"
#include "input/line_end.h"
#include "system/system.h"
#include "text/text.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace tirvokal::input {

void LineReader::settle_new_bytes(std::size_t from, bool stop_free) {
    char* const block = block_.get();
    const std::int64_t read_to = block_offset_ + static_cast<std::int64_t>(end_);
    std::size_t mark = std::string_view::npos;
    if (stop_free) {
        from = end_;
    } else if (const void* stop = std::memchr(block + from, data_end_byte, end_ - from)) {
        end_ = mark = static_cast<std::size_t>(static_cast<const char*>(stop) - block);
        data_ended_ = true;
    }
    // A UTF-16 input's source keeps the size at open in units.
    if (!streamed() && !cut_pending_ && read_to >= size_at_open_) {
        cut_pending_ = true;
        const std::int64_t last_counted = size_at_open_ - 1 - block_offset_;
        from = last_counted > static_cast<std::int64_t>(from) ? static_cast<std::size_t>(last_counted) : from;
    }
    if (cut_pending_ && from < end_) {
        if (const void* lf = std::memchr(block + from, '\n', end_ - from)) {
            end_ = static_cast<std::size_t>(static_cast<const char*>(lf) - block) + 1;
            data_ended_ = true;
        }
    }
    // The 0x1A ends the data unless the line end in front of it already did.
    ended_at_mark_ = ended_at_mark_ || end_ == mark;
}

int LineReader::grow() {
    const std::int64_t unread = size_at_open_ - block_offset_ - static_cast<std::int64_t>(end_);
    const std::size_t wanted = end_ + (unread > 0 ? static_cast<std::size_t>(unread) : 0) + 4096;
    const std::size_t grown = wanted > capacity_ * 2 ? wanted : capacity_ * 2;
    char* const larger = new (std::nothrow) char[grown];
    if (larger == nullptr) {
        return ENOMEM;
    }
    std::memcpy(larger, block_.get(), end_);
    block_.reset(larger);
    capacity_ = grown;
    return 0;
}

int LineReader::read_first() {
    started_ = true;
    char* const block = block_.get();
    // Two bytes tell the kind; a read may bring fewer from a pipe.
    while (end_ < 2 && !end_seen_) {
        std::size_t got = 0;
        if (const int error = system::read_some(file_.fd(), block + end_, capacity_ - end_, got);
            error != 0) {
            return error;
        }
        if (counted_ != nullptr) {
            counted_->fetch_add(static_cast<std::int64_t>(got), std::memory_order_relaxed);
        }
        if (got == 0) {
            end_seen_ = sizeless_;
            break;
        }
        end_ += got;
    }
    const auto order = text::mark_order(std::string_view(block, end_));
    if (!order) {
        return 0;
    }
    return start_units(*order, block + 2, end_ - 2);
}

int LineReader::start_units(text::ByteOrder order, const char* data, std::size_t size) {
    // The bytes behind the mark go to the source, which hands them out as
    // unit bytes from the block's start on.
    const std::size_t capacity = units_block_size(capacity_);
    const std::size_t reads = std::max(std::min(capacity, unit_read_size), size);
    units_ = UnitSource::make(order, data, size, reads, sizeless_ ? 0 : size_at_open_, end_seen_);
    if (units_ == nullptr) {
        return ENOMEM;
    }
    started_ = true;
    end_ = 0;
    end_seen_ = false;
    if (capacity < capacity_) {
        char* const block = new (std::nothrow) char[capacity];
        if (block == nullptr) {
            return ENOMEM;
        }
        block_.reset(block);
        capacity_ = capacity;
    }
    return 0;
}

int LineReader::read_more(std::size_t& from, bool once) {
    char* block = block_.get();
    if (begin_ > 0) {
        const std::size_t kept = end_ - begin_;
        std::memmove(block, block + begin_, kept);
        block_offset_ += static_cast<std::int64_t>(begin_);
        lf_free_ -= begin_;
        end_ = kept;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        assert(whole_); // a full block is a long line, taken before this
        if (const int error = grow(); error != 0) {
            return error;
        }
        block = block_.get();
    }
    from = end_;
    bool read_once = false;
    if (!started_) {
        if (const int error = read_first(); error != 0) {
            return error;
        }
        block = block_.get(); // a UTF-16 input's block is another
        read_once = units_ == nullptr && (!sizeless_ || once);
    }
    // A pipe hands out what its writer has put in so far, often a small part
    // of the block: it is read on until the block is full or its end comes
    // (which is kept, as a terminal's end comes once), so that a run of lines
    // is a block's worth, as from a file.
    while (!read_once && !end_seen_ && end_ < capacity_) {
        std::size_t got = 0;
        std::size_t file_bytes = 0;
        const std::size_t space = capacity_ - end_;
        const int error = units_ != nullptr ? units_->read(file_.fd(), block + end_, space, got, file_bytes)
                          : at_offsets_
                              ? system::read_at(file_.fd(), block + end_, space,
                                                block_offset_ + static_cast<std::int64_t>(end_), got)
                              : system::read_some(file_.fd(), block + end_, space, got);
        if (units_ == nullptr) {
            file_bytes = got;
        }
        if (counted_ != nullptr && file_bytes > 0) {
            counted_->fetch_add(static_cast<std::int64_t>(file_bytes), std::memory_order_relaxed);
        }
        if (error != 0) {
            return error;
        }
        if (got == 0) {
            end_seen_ = streamed();
            break;
        }
        end_ += got;
        if (!streamed() || once) {
            break;
        }
    }
    if (from == end_) {
        data_ended_ = true;
    }
    return 0;
}

int LineReader::fill() {
    std::size_t from = 0;
    if (const int error = read_more(from); error != 0) {
        return error;
    }
    if (from < end_) {
        settle_new_bytes(from);
    }
    check();
    return 0;
}

void LineReader::check() const {
    assert(begin_ <= lf_free_ && lf_free_ <= end_ && end_ <= capacity_);
    assert(file_.is_open() || ended_ || whole_);
    assert(capacity_ >= smallest_block_size || !file_.is_open());
    assert(block_offset_ >= 0);
    assert(!sizeless_ || size_at_open_ == 0);
    assert(!scratch_.is_open() || streamed());
    assert(units_ == nullptr || (started_ && !at_offsets_));
    if (long_.active) {
        assert(file_.is_open() && !whole_ && begin_ == 0);
        assert(long_.start <= block_offset_);
        assert(long_.last_two_held == static_cast<std::size_t>(std::min<std::int64_t>(
                                          crs_taken_by_lf, block_offset_ - long_.start)));
        assert(long_.start <= long_.non_nul_end && long_.non_nul_end <= block_offset_);
        assert(!long_.non_nul_end_is_cr || long_.non_nul_end > long_.start);
        assert(long_.start <= long_.watched_end &&
               long_.watched_end <= block_offset_ + static_cast<std::int64_t>(end_));
        assert(watching_ || long_.watched_end == long_.start);
        assert(!long_.watched_noted || lf_free_ == end_);
        assert(!streamed() || (scratch_.is_open() && scratch_at_ == long_.start));
    } else {
        assert(long_.start == 0 && long_.last_two_held == 0 && long_.non_nul_end == 0 &&
               long_.watched_end == 0 && !long_.watched_noted);
    }
}

std::variant<LineReader, system::Failure> LineReader::open(const std::string& file, std::size_t block_size) {
    // A FIFO without a writer, or a device, must not stop the run at the
    // open: the wait for its data comes after it (await_data).
    int fd = -1;
    if (const int open_error = system::open_for_reading(file, fd); open_error != 0) {
        return system::Failure{open_error};
    }
    system::File opened(fd);
    struct stat info {};
    int error = system::stat_fd(fd, info);
    std::int64_t size = info.st_size;
    if (error == 0 && S_ISBLK(info.st_mode)) {
        // A block device tells its size by where it ends (none: not read).
        if (system::device_size(fd, size) != 0) {
            size = 0;
        }
    }
    const bool sizeless = error == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    if (sizeless) {
        size = 0;
    } else if (error == 0 && S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (error == 0 && size <= 0) {
        error = ENODATA;
    }
    // A file that fits the block well gets a block of its size and a page:
    // memory from the heap, not a mapping made and unmapped for a few bytes.
    std::size_t capacity = block_size < smallest_block_size ? smallest_block_size : block_size;
    if (!sizeless && size > 0 && static_cast<std::uint64_t>(size) + small_input_slack < capacity) {
        capacity = static_cast<std::size_t>(size) + small_input_slack;
    }
    char* const block = error == 0 ? new (std::nothrow) char[capacity] : nullptr;
    if (error == 0 && block == nullptr) {
        error = ENOMEM;
    }
    if (error != 0) {
        return system::Failure{error};
    }
    LineReader reader;
    reader.file_ = std::move(opened);
    reader.ended_ = false;
    reader.device_ = info.st_dev;
    reader.inode_ = info.st_ino;
    reader.size_at_open_ = size;
    reader.capacity_ = capacity;
    reader.block_.reset(block);
    reader.sizeless_ = sizeless;
    if (S_ISFIFO(info.st_mode)) {
        // A block's worth in the pipe: its writer and the reader take turns
        // a block at a time, not 64 KiB.
        system::widen_pipe(fd, capacity);
    }
    reader.check();
    return reader;
}

int LineReader::await_data() {
    if (!sizeless_ || !file_.is_open()) {
        return 0;
    }
    // Empty is an end before the first byte: that takes the first read.
    if (const int error = system::wait_for_data(file_.fd()); error != 0) {
        return error;
    }
    std::size_t from = 0;
    if (const int error = read_more(from, true); error != 0) {
        return error;
    }
    if (from == end_) {
        // A byte-order mark alone is UTF-16 with empty data, as from a file.
        if (units_ == nullptr) {
            return ENODATA;
        }
        data_ended_ = true;
        check();
        return 0;
    }
    settle_new_bytes(from);
    check();
    return 0;
}

int LineReader::read_start() {
    if (!file_.is_open() || started_) {
        return 0;
    }
    if (!sizeless_ && size_at_open_ > static_cast<std::int64_t>(capacity_)) {
        // A file larger than the block has its first two bytes read where
        // they stand: an input of bytes is then read as ever, its first block
        // into a worker's block (which its core then holds), not into the
        // reader's. A smaller one is read by its first read, into the block
        // it stays in, and costs no call more.
        char first[2];
        std::size_t got = 0;
        for (std::size_t more = 1; got < sizeof first && more > 0; got += more) {
            if (const int error = system::read_at(file_.fd(), first + got, sizeof first - got,
                                                  static_cast<std::int64_t>(got), more);
                error != 0) {
                ended_ = true;
                return error;
            }
        }
        const auto order = text::mark_order(std::string_view(first, got));
        started_ = true;
        if (!order) {
            return 0;
        }
        // UTF-16: the mark is read past, and the file read from behind it
        // by its source when the first lines are asked for (into a worker's
        // block, as a byte input's).
        for (std::size_t more = 1; got > 0 && more > 0; got -= more) {
            if (const int error = system::read_some(file_.fd(), first, got, more); error != 0) {
                ended_ = true;
                return error;
            }
        }
        if (const int error = start_units(*order, nullptr, 0); error != 0) {
            ended_ = true;
            return error;
        }
        return 0;
    }
    if (const int error = fill(); error != 0) {
        ended_ = true;
        return error;
    }
    return 0;
}

std::optional<text::ByteOrder> LineReader::input_order() const {
    if (units_ == nullptr) {
        return std::nullopt;
    }
    return units_->order();
}

std::optional<char> LineReader::odd_last_byte() const {
    if (units_ == nullptr || ended_at_mark_) {
        return std::nullopt;
    }
    return units_->odd_last_byte();
}

ReadResult LineReader::next_lines() {
    while (!ended_) {
        const std::size_t lf_at =
            text::last_byte(std::string_view(block_.get() + lf_free_, end_ - lf_free_), '\n');
        if (lf_at != std::string_view::npos) {
            const std::size_t lf = lf_free_ + lf_at;
            const std::string_view raw(block_.get() + begin_, lf + 1 - begin_);
            begin_ = lf_free_ = lf + 1;
            delivered_any_ = true;
            check();
            return {ReadStatus::lines, {raw, false}, {}};
        }
        lf_free_ = end_;
        if (data_ended_) {
            ended_ = true;
            const std::string_view tail(block_.get() + begin_, end_ - begin_);
            begin_ = lf_free_ = end_;
            // Data that does not end with LF still gives its last line; so does
            // an input whose data is empty, which gives one empty line.
            if (!tail.empty() || !delivered_any_) {
                delivered_any_ = true;
                return {ReadStatus::lines, {tail, true}, {}};
            }
            break;
        }
        if (begin_ == 0 && end_ == capacity_ && !whole_) {
            return take_long_line();
        }
        if (const int error = fill(); error != 0) {
            ended_ = true;
            return {ReadStatus::failed, {}, {}, error};
        }
    }
    return {ReadStatus::end, {}, {}};
}

bool LineReader::exchange_block(std::unique_ptr<char[]>& block, std::size_t size) {
    if (whole_ || size != capacity_ || block == nullptr) {
        return false;
    }
    const std::size_t kept = end_ - begin_;
    if (kept > 0) {
        std::memcpy(block.get(), block_.get() + begin_, kept);
    }
    block_offset_ += static_cast<std::int64_t>(begin_);
    lf_free_ -= begin_;
    end_ = kept;
    begin_ = 0;
    std::swap(block_, block);
    check();
    return true;
}

std::string_view take_line(Lines& lines) {
    if (lines.unterminated) {
        const std::string_view tail = lines.raw;
        lines.raw = {};
        lines.unterminated = false;
        return without_unterminated_end(tail);
    }
    const auto* lf = static_cast<const char*>(std::memchr(lines.raw.data(), '\n', lines.raw.size()));
    const auto length = static_cast<std::size_t>(lf - lines.raw.data());
    const std::string_view line = without_line_end(lines.raw.substr(0, length));
    lines.raw.remove_prefix(length + 1);
    return line;
}

int LineReader::read_input_at(std::int64_t offset, char* data, std::size_t size, std::size_t& count) const {
    count = 0;
    if (!file_.is_open()) {
        return 0;
    }
    if (streamed()) {
        if (!scratch_.is_open() || offset < scratch_at_) {
            return EINVAL; // nothing of it was kept
        }
        return system::read_at(scratch_.fd(), data, size, offset - scratch_at_, count);
    }
    return system::read_at(file_.fd(), data, size, offset, count);
}

int LineReader::read_whole() {
    whole_ = true;
    while (!data_ended_ && !ended_) {
        if (const int error = fill(); error != 0) {
            return error;
        }
    }
    return 0;
}

std::optional<system::FileId> LineReader::input_file() const {
    if (!file_.is_open()) {
        return std::nullopt;
    }
    return system::FileId{device_, inode_};
}

} // namespace tirvokal::input
