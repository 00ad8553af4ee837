// The input reader: one open, then large reads into a block that grows only
// for a line longer than itself. Lines are cut by byte rules alone, never by
// where a read happened to end.
#include "run/run.h"
#include "run/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace run {
namespace {

constexpr char data_end_byte = 0x1A;

// The last LF in [from, to), or npos.
std::size_t last_lf(const char* block, std::size_t from, std::size_t to) {
    while (to > from) {
        --to;
        if (block[to] == '\n') {
            return to;
        }
    }
    return std::string_view::npos;
}

// Applies the data-end rules to the bytes [from, reader.end) just read: the
// first 0x1A ends the data; once the size at open is reached, the data ends
// after the line that holds the last byte counted at open.
void settle_new_bytes(LineReader& reader, std::size_t from) {
    char* const block = reader.block.get();
    if (const void* stop = std::memchr(block + from, data_end_byte, reader.end - from)) {
        reader.end = static_cast<std::size_t>(static_cast<const char*>(stop) - block);
        reader.data_ended = true;
    }
    if (!reader.cut_pending && reader.read_total >= reader.size_at_open) {
        reader.cut_pending = true;
        const std::int64_t last_counted = reader.size_at_open - 1 - reader.block_offset;
        from = last_counted > static_cast<std::int64_t>(from) ? static_cast<std::size_t>(last_counted) : from;
    }
    if (reader.cut_pending && from < reader.end) {
        if (const void* lf = std::memchr(block + from, '\n', reader.end - from)) {
            reader.end = static_cast<std::size_t>(static_cast<const char*>(lf) - block) + 1;
            reader.data_ended = true;
        }
    }
}

// Makes room behind the data and reads once. 0, or an errno.
int fill(LineReader& reader) {
    char* block = reader.block.get();
    if (reader.begin > 0) {
        const std::size_t kept = reader.end - reader.begin;
        std::memmove(block, block + reader.begin, kept);
        reader.block_offset += static_cast<std::int64_t>(reader.begin);
        reader.lf_free -= reader.begin;
        reader.end = kept;
        reader.begin = 0;
    }
    if (reader.end == reader.capacity) {
        const std::size_t grown = reader.capacity * 2;
        auto larger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(larger.get(), block, reader.end);
        reader.block = std::move(larger);
        reader.capacity = grown;
        block = reader.block.get();
    }
    std::size_t got = 0;
    if (const int error = sys::read_some(reader.fd, block + reader.end, reader.capacity - reader.end, got);
        error != 0) {
        return error;
    }
    if (got == 0) {
        reader.data_ended = true;
        return 0;
    }
    const std::size_t from = reader.end;
    reader.end += got;
    reader.read_total += static_cast<std::int64_t>(got);
    settle_new_bytes(reader, from);
    return 0;
}

} // namespace

LineReader::LineReader(LineReader&& other) noexcept {
    *this = std::move(other);
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            sys::close_file(fd);
        }
        fd = std::exchange(other.fd, -1);
        device = other.device;
        inode = other.inode;
        size_at_open = other.size_at_open;
        block = std::move(other.block);
        capacity = std::exchange(other.capacity, 0);
        begin = other.begin;
        end = other.end;
        lf_free = other.lf_free;
        block_offset = other.block_offset;
        read_total = other.read_total;
        cut_pending = other.cut_pending;
        data_ended = other.data_ended;
        delivered_any = other.delivered_any;
        ended = other.ended;
        pending = other.pending;
        pending_unterminated = other.pending_unterminated;
    }
    return *this;
}

LineReader::~LineReader() {
    if (fd >= 0) {
        sys::close_file(fd); // a read-only descriptor has nothing to lose at close
    }
}

std::variant<LineReader, Failure> open_input(const std::string& file, std::size_t block_size) {
    // O_NONBLOCK: a FIFO without a writer, or a device, must not stop the run
    // at the open; the size test then turns it away.
    int fd = -1;
    if (const int open_error = sys::open_file(file, O_RDONLY | O_NONBLOCK, 0, fd); open_error != 0) {
        return Failure{open_error};
    }
    struct stat info {};
    int error = sys::stat_fd(fd, info);
    if (error == 0 && S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (error == 0 && info.st_size <= 0) {
        error = ENODATA;
    }
    if (error != 0) {
        sys::close_file(fd);
        return Failure{error};
    }
    // Blocking reads from here on; a regular file never blocks anyway.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    LineReader reader;
    reader.fd = fd;
    reader.device = info.st_dev;
    reader.inode = info.st_ino;
    reader.size_at_open = info.st_size;
    reader.capacity = block_size < 16 ? 16 : block_size;
    reader.block = std::make_unique_for_overwrite<char[]>(reader.capacity);
    return reader;
}

ReadResult next_lines(LineReader& reader) {
    while (!reader.ended) {
        const std::size_t lf = last_lf(reader.block.get(), reader.lf_free, reader.end);
        if (lf != std::string_view::npos) {
            const std::string_view raw(reader.block.get() + reader.begin, lf + 1 - reader.begin);
            reader.begin = lf + 1;
            reader.lf_free = reader.begin;
            reader.delivered_any = true;
            return {ReadStatus::lines, {raw, false}};
        }
        reader.lf_free = reader.end;
        if (reader.data_ended) {
            reader.ended = true;
            const std::string_view tail(reader.block.get() + reader.begin, reader.end - reader.begin);
            reader.begin = reader.end;
            // Data that does not end with LF still gives its last line; so does
            // an input whose data is empty, which gives one empty line.
            if (!tail.empty() || !reader.delivered_any) {
                reader.delivered_any = true;
                return {ReadStatus::lines, {tail, true}};
            }
            break;
        }
        if (const int error = fill(reader); error != 0) {
            reader.ended = true;
            return {ReadStatus::failed, {}, error};
        }
    }
    return {ReadStatus::end, {}};
}

std::string_view take_line(Lines& lines) {
    std::string_view line = lines.raw;
    if (lines.unterminated) {
        lines.raw = {};
        while (!line.empty() && line.back() == '\0') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }
    const auto* lf = static_cast<const char*>(std::memchr(line.data(), '\n', line.size()));
    const auto length = static_cast<std::size_t>(lf - line.data());
    lines.raw.remove_prefix(length + 1);
    line = line.substr(0, length);
    // The CR of a CR LF pair, and one more CR in front of it.
    for (int dropped = 0; dropped < 2 && !line.empty() && line.back() == '\r'; ++dropped) {
        line.remove_suffix(1);
    }
    return line;
}

LineResult next_line(LineReader& reader) {
    if (reader.pending.empty() && !reader.pending_unterminated) {
        const ReadResult got = next_lines(reader);
        if (got.status == ReadStatus::failed) {
            return {LineStatus::failed, {}, got.error};
        }
        if (got.status == ReadStatus::end) {
            return {LineStatus::end, {}};
        }
        reader.pending = got.lines.raw;
        reader.pending_unterminated = got.lines.unterminated;
    }
    Lines lines{reader.pending, reader.pending_unterminated};
    const std::string_view line = take_line(lines);
    reader.pending = lines.raw;
    reader.pending_unterminated = false;
    return {LineStatus::line, line};
}

int read_whole(LineReader& reader) {
    // Nothing has been handed out yet, so fill() only ever grows the block.
    while (!reader.data_ended) {
        if (const int error = fill(reader); error != 0) {
            return error;
        }
    }
    return 0;
}

} // namespace run
