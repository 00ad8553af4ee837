// Readers of part of a file and of bytes in memory: a range of a file split
// at line starts (its lines read at offsets, their data-end rules those of
// the whole file) and a copy of bytes that stands for a file of them.
#include "input/input.h"
#include "system/system.h"
#include "text/units.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tirvokal::input {
namespace {

// The first line start at or behind `begin` and in front of `end`, found by
// reading behind `begin` - 1 to the next LF; `end` where none is. 0 or an
// errno.
int first_line_start(int fd, char* buffer, std::size_t size, std::int64_t begin, std::int64_t end,
                     std::int64_t& start) {
    start = end;
    if (begin == 0) {
        start = 0;
        return 0;
    }
    for (std::int64_t at = begin - 1; at < end - 1;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(end - 1 - at, static_cast<std::int64_t>(size)));
        std::size_t got = 0;
        if (const int error = system::read_at(fd, buffer, wanted, at, got); error != 0) {
            return error;
        }
        if (got == 0) {
            return 0; // the file is shorter now: no line starts in the range
        }
        if (const void* lf = std::memchr(buffer, '\n', got)) {
            start = at + (static_cast<const char*>(lf) - buffer) + 1;
            return 0;
        }
        at += static_cast<std::int64_t>(got);
    }
    return 0;
}

} // namespace

std::variant<LineReader, system::Failure> LineReader::open_range(const std::string& file, std::int64_t begin,
                                                                 std::int64_t end, std::int64_t size,
                                                                 std::size_t block_size) {
    if (begin < 0 || end < begin || size < 0) {
        return system::Failure{EINVAL};
    }
    end = std::min(end, size);
    auto opened = open(file, block_size);
    if (std::holds_alternative<system::Failure>(opened)) {
        return opened;
    }
    LineReader& reader = std::get<LineReader>(opened);
    if (reader.sizeless_) {
        return system::Failure{ESPIPE};
    }
    // UTF-16 is read from its mark on, as units: its lines do not start
    // behind every byte LF, and a range has no mark of its own.
    char first_two[2] = {};
    std::size_t got = 0;
    if (const int error = system::read_at(reader.file_.fd(), first_two, sizeof first_two, 0, got);
        error != 0) {
        return system::Failure{error};
    }
    if (text::mark_order(std::string_view(first_two, got))) {
        return system::Failure{ENOTSUP};
    }
    std::int64_t start = end;
    if (begin < end) {
        if (const int error =
                first_line_start(reader.file_.fd(), reader.block_.get(), reader.capacity_, begin, end, start);
            error != 0) {
            return system::Failure{error};
        }
    }
    reader.at_offsets_ = true;
    reader.started_ = true; // a range is bytes: no byte-order mark is looked for again
    reader.block_offset_ = reader.first_offset_ = start;
    reader.size_at_open_ = end;
    // Only the file's first line comes from empty data; a range behind it
    // that holds none has no line at all.
    reader.delivered_any_ = start > 0;
    reader.ended_ = start >= end;
    reader.check();
    return opened;
}

std::variant<LineReader, system::Failure> LineReader::open_bytes(std::string_view data) {
    if (text::mark_order(data.substr(0, 2))) {
        return system::Failure{ENOTSUP}; // UTF-16 is read from a file
    }
    const std::size_t capacity = std::max(data.size(), smallest_block_size);
    char* const block = new (std::nothrow) char[capacity];
    if (block == nullptr) {
        return system::Failure{ENOMEM};
    }
    LineReader reader;
    reader.block_.reset(block);
    reader.capacity_ = capacity;
    data.copy(block, data.size());
    reader.end_ = data.size();
    reader.size_at_open_ = static_cast<std::int64_t>(data.size());
    reader.whole_ = true;
    // No bytes are no file: no line, where a file's empty data gives one.
    reader.ended_ = data.empty();
    if (!data.empty()) {
        reader.settle_new_bytes(0);
    }
    reader.data_ended_ = true;
    reader.check();
    return reader;
}

} // namespace tirvokal::input
