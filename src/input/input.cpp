// The input reader: one open, then large reads into a block of fixed size.
// Lines are cut by byte rules alone, never by where a read happened to end; a
// line longer than the block goes to the long scan (long_scan.cpp), which
// hands it out by its place in the file, so memory stays the block's whatever
// the line.
#include "input/input.h"
#include "input/line_end.h"
#include "input/reader_steps.h"
#include "system/system.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace tirvokal::input {

std::size_t ReaderSteps::last_lf(const char* block, std::size_t from, std::size_t to) {
    while (to > from) {
        --to;
        if (block[to] == '\n') {
            return to;
        }
    }
    return std::string_view::npos;
}

void ReaderSteps::settle_new_bytes(LineReader& reader, std::size_t from, bool stop_free) {
    char* const block = reader.block_.get();
    const std::int64_t read_to = reader.block_offset_ + static_cast<std::int64_t>(reader.end_);
    std::size_t mark = std::string_view::npos;
    if (stop_free) {
        from = reader.end_;
    } else if (const void* stop = std::memchr(block + from, data_end_byte, reader.end_ - from)) {
        reader.end_ = mark = static_cast<std::size_t>(static_cast<const char*>(stop) - block);
        reader.data_ended_ = true;
    }
    if (!reader.sizeless_ && !reader.cut_pending_ && read_to >= reader.size_at_open_) {
        reader.cut_pending_ = true;
        const std::int64_t last_counted = reader.size_at_open_ - 1 - reader.block_offset_;
        from = last_counted > static_cast<std::int64_t>(from) ? static_cast<std::size_t>(last_counted) : from;
    }
    if (reader.cut_pending_ && from < reader.end_) {
        if (const void* lf = std::memchr(block + from, '\n', reader.end_ - from)) {
            reader.end_ = static_cast<std::size_t>(static_cast<const char*>(lf) - block) + 1;
            reader.data_ended_ = true;
        }
    }
    // The 0x1A ends the data unless the line end in front of it already did.
    reader.ended_at_mark_ = reader.ended_at_mark_ || reader.end_ == mark;
}

int ReaderSteps::grow(LineReader& reader) {
    const std::int64_t unread =
        reader.size_at_open_ - reader.block_offset_ - static_cast<std::int64_t>(reader.end_);
    const std::size_t wanted = reader.end_ + (unread > 0 ? static_cast<std::size_t>(unread) : 0) + 4096;
    const std::size_t grown = wanted > reader.capacity_ * 2 ? wanted : reader.capacity_ * 2;
    char* const larger = new (std::nothrow) char[grown];
    if (larger == nullptr) {
        return ENOMEM;
    }
    std::memcpy(larger, reader.block_.get(), reader.end_);
    reader.block_.reset(larger);
    reader.capacity_ = grown;
    return 0;
}

int ReaderSteps::read_more(LineReader& reader, std::size_t& from, bool once) {
    char* block = reader.block_.get();
    if (reader.begin_ > 0) {
        const std::size_t kept = reader.end_ - reader.begin_;
        std::memmove(block, block + reader.begin_, kept);
        reader.block_offset_ += static_cast<std::int64_t>(reader.begin_);
        reader.lf_free_ -= reader.begin_;
        reader.end_ = kept;
        reader.begin_ = 0;
    }
    if (reader.end_ == reader.capacity_) {
        assert(reader.whole_); // a full block is a long line, taken before this
        if (const int error = grow(reader); error != 0) {
            return error;
        }
        block = reader.block_.get();
    }
    from = reader.end_;
    // A pipe hands out what its writer has put in so far, often a small part
    // of the block: it is read on until the block is full or its end comes
    // (which is kept, as a terminal's end comes once), so that a run of lines
    // is a block's worth, as from a file.
    while (!reader.end_seen_ && reader.end_ < reader.capacity_) {
        std::size_t got = 0;
        const std::size_t room = reader.capacity_ - reader.end_;
        if (const int error =
                reader.at_offsets_
                    ? system::read_at(reader.fd_, block + reader.end_, room,
                                      reader.block_offset_ + static_cast<std::int64_t>(reader.end_), got)
                    : system::read_some(reader.fd_, block + reader.end_, room, got);
            error != 0) {
            return error;
        }
        if (got == 0) {
            reader.end_seen_ = reader.sizeless_;
            break;
        }
        reader.end_ += got;
        if (reader.counted_ != nullptr) {
            reader.counted_->fetch_add(static_cast<std::int64_t>(got), std::memory_order_relaxed);
        }
        if (!reader.sizeless_ || once) {
            break;
        }
    }
    if (from == reader.end_) {
        reader.data_ended_ = true;
    }
    return 0;
}

int ReaderSteps::fill(LineReader& reader) {
    std::size_t from = 0;
    if (const int error = read_more(reader, from); error != 0) {
        return error;
    }
    if (from < reader.end_) {
        settle_new_bytes(reader, from);
    }
    reader.check();
    return 0;
}

void LineReader::check() const {
    assert(begin_ <= lf_free_ && lf_free_ <= end_ && end_ <= capacity_);
    assert(fd_ >= 0 || ended_ || whole_);
    assert(capacity_ >= smallest_block_size || fd_ < 0);
    assert(block_offset_ >= 0);
    assert(!sizeless_ || size_at_open_ == 0);
    assert(scratch_fd_ < 0 || sizeless_);
    if (long_.active) {
        assert(fd_ >= 0 && !whole_ && begin_ == 0);
        assert(long_.start <= block_offset_);
        assert(long_.last_two_held == static_cast<std::size_t>(std::min<std::int64_t>(
                                          crs_taken_by_lf, block_offset_ - long_.start)));
        assert(long_.start <= long_.non_nul_end && long_.non_nul_end <= block_offset_);
        assert(!long_.non_nul_end_is_cr || long_.non_nul_end > long_.start);
        assert(long_.start <= long_.watched_end &&
               long_.watched_end <= block_offset_ + static_cast<std::int64_t>(end_));
        assert(watching_ || long_.watched_end == long_.start);
        assert(!long_.watched_noted || lf_free_ == end_);
        assert(!sizeless_ || (scratch_fd_ >= 0 && scratch_at_ == long_.start));
    } else {
        assert(long_.start == 0 && long_.last_two_held == 0 && long_.non_nul_end == 0 &&
               long_.watched_end == 0 && !long_.watched_noted);
    }
}

LineReader::LineReader(LineReader&& other) noexcept {
    *this = std::move(other);
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            system::close_file(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        size_at_open_ = other.size_at_open_;
        block_ = std::move(other.block_);
        capacity_ = std::exchange(other.capacity_, 0);
        begin_ = std::exchange(other.begin_, 0);
        lf_free_ = std::exchange(other.lf_free_, 0);
        end_ = std::exchange(other.end_, 0);
        block_offset_ = other.block_offset_;
        cut_pending_ = other.cut_pending_;
        data_ended_ = other.data_ended_;
        delivered_any_ = other.delivered_any_;
        ended_ = std::exchange(other.ended_, true);
        whole_ = other.whole_;
        watching_ = other.watching_;
        watched_ = other.watched_;
        counted_ = std::exchange(other.counted_, nullptr);
        long_ = std::exchange(other.long_, LongScan{});
        if (scratch_fd_ >= 0) {
            system::close_file(scratch_fd_);
        }
        sizeless_ = std::exchange(other.sizeless_, false);
        end_seen_ = other.end_seen_;
        scratch_fd_ = std::exchange(other.scratch_fd_, -1);
        scratch_at_ = other.scratch_at_;
        at_offsets_ = other.at_offsets_;
        first_offset_ = other.first_offset_;
        ended_at_mark_ = other.ended_at_mark_;
    }
    return *this;
}

LineReader::~LineReader() {
    if (fd_ >= 0) {
        system::close_file(fd_); // a read-only descriptor has nothing to lose at close
    }
    if (scratch_fd_ >= 0) {
        system::close_file(scratch_fd_); // and the scratch file goes with it
    }
}

std::variant<LineReader, system::Failure> open_input(const std::string& file, std::size_t block_size) {
    // A FIFO without a writer, or a device, must not stop the run at the
    // open: the wait for its data comes after it (await_data).
    int fd = -1;
    if (const int open_error = system::open_for_reading(file, fd); open_error != 0) {
        return system::Failure{open_error};
    }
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
        system::close_file(fd);
        return system::Failure{error};
    }
    LineReader reader;
    reader.fd_ = fd;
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

int await_data(LineReader& reader) {
    if (!reader.sizeless_ || reader.fd_ < 0) {
        return 0;
    }
    // Empty is an end before the first byte: that takes the first read.
    if (const int error = system::wait_for_data(reader.fd_); error != 0) {
        return error;
    }
    std::size_t from = 0;
    if (const int error = ReaderSteps::read_more(reader, from, true); error != 0) {
        return error;
    }
    if (from == reader.end_) {
        return ENODATA;
    }
    ReaderSteps::settle_new_bytes(reader, from);
    reader.check();
    return 0;
}

ReadResult next_lines(LineReader& reader) {
    while (!reader.ended_) {
        const std::size_t lf = ReaderSteps::last_lf(reader.block_.get(), reader.lf_free_, reader.end_);
        if (lf != std::string_view::npos) {
            const std::string_view raw(reader.block_.get() + reader.begin_, lf + 1 - reader.begin_);
            reader.begin_ = reader.lf_free_ = lf + 1;
            reader.delivered_any_ = true;
            reader.check();
            return {ReadStatus::lines, {raw, false}, {}};
        }
        reader.lf_free_ = reader.end_;
        if (reader.data_ended_) {
            reader.ended_ = true;
            const std::string_view tail(reader.block_.get() + reader.begin_, reader.end_ - reader.begin_);
            reader.begin_ = reader.lf_free_ = reader.end_;
            // Data that does not end with LF still gives its last line; so does
            // an input whose data is empty, which gives one empty line.
            if (!tail.empty() || !reader.delivered_any_) {
                reader.delivered_any_ = true;
                return {ReadStatus::lines, {tail, true}, {}};
            }
            break;
        }
        if (reader.begin_ == 0 && reader.end_ == reader.capacity_ && !reader.whole_) {
            return ReaderSteps::take_long_line(reader);
        }
        if (const int error = ReaderSteps::fill(reader); error != 0) {
            reader.ended_ = true;
            return {ReadStatus::failed, {}, {}, error};
        }
    }
    return {ReadStatus::end, {}, {}};
}

bool exchange_block(LineReader& reader, std::unique_ptr<char[]>& block, std::size_t size) {
    if (reader.whole_ || size != reader.capacity_ || block == nullptr) {
        return false;
    }
    const std::size_t kept = reader.end_ - reader.begin_;
    if (kept > 0) {
        std::memcpy(block.get(), reader.block_.get() + reader.begin_, kept);
    }
    reader.block_offset_ += static_cast<std::int64_t>(reader.begin_);
    reader.lf_free_ -= reader.begin_;
    reader.end_ = kept;
    reader.begin_ = 0;
    std::swap(reader.block_, block);
    reader.check();
    return true;
}

void count_bytes(LineReader& reader, std::atomic<std::int64_t>* counter) {
    reader.counted_ = counter;
}

void watch_byte(LineReader& reader, char byte) {
    reader.watching_ = true;
    reader.watched_ = byte;
}

std::size_t block_size(const LineReader& reader) {
    return reader.capacity_;
}

std::int64_t size_at_open(const LineReader& reader) {
    return reader.size_at_open_ - reader.first_offset_;
}

bool has_size(const LineReader& reader) {
    return !reader.sizeless_;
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

int read_input_at(const LineReader& reader, std::int64_t offset, char* data, std::size_t size,
                  std::size_t& count) {
    count = 0;
    if (reader.fd_ < 0) {
        return 0;
    }
    if (reader.sizeless_) {
        if (reader.scratch_fd_ < 0 || offset < reader.scratch_at_) {
            return EINVAL; // nothing of it was kept
        }
        return system::read_at(reader.scratch_fd_, data, size, offset - reader.scratch_at_, count);
    }
    return system::read_at(reader.fd_, data, size, offset, count);
}

int read_whole(LineReader& reader) {
    reader.whole_ = true;
    while (!reader.data_ended_ && !reader.ended_) {
        if (const int error = ReaderSteps::fill(reader); error != 0) {
            return error;
        }
    }
    return 0;
}

std::optional<system::FileId> input_file(const LineReader& reader) {
    if (reader.fd_ < 0) {
        return std::nullopt;
    }
    return system::FileId{reader.device_, reader.inode_};
}

} // namespace tirvokal::input
