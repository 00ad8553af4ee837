// Where the reader's bytes come from when the input is UTF-16 (it starts
// with a mark): the file's units, read behind the mark a part at a time and
// handed out as unit bytes (text/units.h), which the reader then takes by
// its byte rules as it takes any input's bytes. Private to the input module.
//
// What the byte rules would see as the size at open is kept here in units:
// of a file that grows while it is read, the units after the one that holds
// the last byte present at open are read up to the first unit 000A and no
// further. A last byte without its partner at the file's end is no unit: it
// is kept aside for the output, whole.
#pragma once

#include "text/units.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tirvokal::input {

// The most of the file's bytes one read of a unit source takes (the bytes
// of the reader's first read are held whole, however many). Reads of 64 KiB
// ran no slower than reads of the block's size, and spare that much memory
// (bench/README.md).
constexpr std::size_t unit_read_size = std::size_t{64} << 10;

class UnitSource {
public:
    // The units of a file in `order` whose bytes from offset 2 on begin with
    // `first` (what the read that found the mark brought behind it), read in
    // reads of up to `capacity` bytes, which must be at least that many.
    // `size_at_open` is the file's (0 for an input without a size, which is
    // read to its end); `end_seen` says that a read found its end already.
    // Null where the memory is not to be had.
    static std::unique_ptr<UnitSource> make(text::ByteOrder order, const char* first, std::size_t size,
                                            std::size_t capacity, std::int64_t size_at_open, bool end_seen);

    // Unit bytes into out[0, space): `got` of them, 0 only at the data's end;
    // `file_bytes` is how many bytes of the file this read took from it. 0,
    // or the errno of a failed read.
    int read(int fd, char* out, std::size_t space, std::size_t& got, std::size_t& file_bytes);

    text::ByteOrder order() const { return order_; }

    // The file's last byte when it had no partner and the data reached it
    // (known once read has given 0).
    std::optional<char> odd_last_byte() const { return odd_last_byte_; }

private:
    UnitSource() = default;
    // Asserts the invariants below.
    void check() const;
    // Appends to out[got, space) from what is held: the rest of a shape cut
    // by the space, then whole units, the last ones of the size at open one
    // at a time up to the first 000A.
    void take_held(char* out, std::size_t space, std::size_t& got);

    // Invariants: begin_ <= end_ <= capacity_; raw_[begin_, end_) are the
    // file's bytes from offset at_ on, read and not yet taken;
    // shape_[shape_begin_, shape_end_) is the part of a unit's shape that
    // the space cut off, handed out before anything else; once ended_,
    // nothing more comes.
    text::ByteOrder order_ = text::ByteOrder::little;
    std::unique_ptr<char[]> raw_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::int64_t at_ = 2;
    // Units from this offset on are past the size at open: one at a time,
    // and the data ends behind the first 000A (none: read to the end).
    std::int64_t last_counted_ = INT64_MAX;
    char shape_[text::most_unit_bytes] = {};
    std::size_t shape_begin_ = 0;
    std::size_t shape_end_ = 0;
    bool end_seen_ = false; // a read found the file's end
    bool ended_ = false;
    std::optional<char> odd_last_byte_;
};

} // namespace tirvokal::input
