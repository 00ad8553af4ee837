// A UTF-16 input's units as unit bytes: reads of up to unit_read_size into a buffer of the
// file's bytes, decoded into the reader's block as far as it has space; a
// unit whose shape the space cuts is handed out in two parts.
#include "input/unit_source.h"
#include "system/system.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace tirvokal::input {

std::unique_ptr<UnitSource> UnitSource::make(text::ByteOrder order, const char* first, std::size_t size,
                                             std::size_t capacity, std::int64_t size_at_open, bool end_seen) {
    assert(size <= capacity && capacity >= 2);
    std::unique_ptr<UnitSource> source(new (std::nothrow) UnitSource());
    if (source == nullptr) {
        return nullptr;
    }
    source->raw_.reset(new (std::nothrow) char[capacity]);
    if (source->raw_ == nullptr) {
        return nullptr;
    }
    source->order_ = order;
    source->capacity_ = capacity;
    if (size > 0) {
        std::memcpy(source->raw_.get(), first, size);
    }
    source->end_ = size;
    source->end_seen_ = end_seen;
    if (size_at_open > 0) {
        // The unit that holds the last byte present at open starts here;
        // with no byte behind the mark, the data is empty.
        source->last_counted_ = size_at_open > 2 ? 2 + (size_at_open - 3) / 2 * 2 : 2;
        source->ended_ = size_at_open <= 2;
    }
    source->check();
    return source;
}

void UnitSource::check() const {
    assert(begin_ <= end_ && end_ <= capacity_);
    assert(shape_begin_ <= shape_end_ && shape_end_ <= text::most_unit_bytes);
    assert(at_ >= 2);
    assert(!odd_last_byte_ || ended_);
}

void UnitSource::take_held(char* out, std::size_t space, std::size_t& got) {
    const std::size_t cut = std::min(shape_end_ - shape_begin_, space - got);
    std::memcpy(out + got, shape_ + shape_begin_, cut);
    shape_begin_ += cut;
    got += cut;
    while (got < space && end_ - begin_ >= 2 && !ended_) {
        std::size_t units = (end_ - begin_) & ~std::size_t{1};
        const bool counted = at_ < last_counted_;
        if (counted) {
            units = std::min(units, static_cast<std::size_t>(last_counted_ - at_));
        } else {
            units = 2; // past the size at open: one at a time, to the first 000A
        }
        const text::Transcoded done =
            text::decode_units(raw_.get() + begin_, units, order_, out + got, space - got);
        if (done.consumed == 0) {
            // The space is too short for the shape: its first part now, the
            // rest at the next read.
            const text::Transcoded shape =
                text::decode_units_plain(raw_.get() + begin_, 2, order_, shape_, sizeof shape_);
            shape_begin_ = space - got;
            shape_end_ = shape.written;
            std::memcpy(out + got, shape_, shape_begin_);
            got = space;
            begin_ += 2;
            at_ += 2;
            break;
        }
        if (!counted && out[got] == '\n' && done.written == 1) {
            ended_ = true;
        }
        begin_ += done.consumed;
        at_ += static_cast<std::int64_t>(done.consumed);
        got += done.written;
    }
}

int UnitSource::read(int fd, char* out, std::size_t space, std::size_t& got, std::size_t& file_bytes) {
    got = 0;
    file_bytes = 0;
    while (got < space) {
        take_held(out, space, got);
        if (got > 0 || ended_) {
            break;
        }
        if (end_seen_) {
            // What is left is no unit: an odd last byte, or nothing.
            ended_ = true;
            if (end_ > begin_) {
                odd_last_byte_ = raw_[begin_];
                begin_ = end_;
            }
            break;
        }
        if (begin_ > 0) {
            std::memmove(raw_.get(), raw_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        std::size_t count = 0;
        if (const int error = system::read_some(fd, raw_.get() + end_, capacity_ - end_, count); error != 0) {
            return error;
        }
        file_bytes += count;
        end_ += count;
        end_seen_ = count == 0;
    }
    check();
    return 0;
}

} // namespace tirvokal::input
