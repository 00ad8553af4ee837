// The one place every writer of output bytes writes to: the rewriting of a
// line, the copy loops and the vector kernels alike. A sink is a buffer with
// a write pointer and an end; the one slow call behind them makes space, by
// handing the full buffer to the file's writer thread (a file sink, which
// fills its second buffer meanwhile) or by growing it (a memory sink, for
// tests and benchmarks).
//
// A file sink may write UTF-16 (encode_as_units): what is written to it is
// then unit bytes (text/units.h), and each unit goes to the file as its two
// bytes in the file's order as the bytes leave the sink.
//
// Writing never fails on the spot. A write or allocation failure is recorded
// in the sink, and from then on the bytes are dropped; the caller asks for the
// failure once per block of lines, not after every byte.
#pragma once

#include "text/units.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace tirvokal::output {

class Writer;

// Copies up to 16 bytes with fixed-size moves, which cost less than a call
// for the short gaps and replacements that dense lines are made of.
inline void copy_short(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

class Sink {
public:
    // The free space is [next, end): a writer of bytes stores there and moves
    // `next` on. These two are the sink's hot surface, read and moved in
    // place by the inline calls below and by the vector kernels.
    char* next = nullptr;
    char* end = nullptr;

    Sink() = default;
    Sink(Sink&& other) noexcept;
    Sink& operator=(Sink&& other) noexcept;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Waits until the writer has written everything handed to it, its own
    // buffers among it.
    ~Sink();

    // Makes this a sink that grows in memory from `capacity` bytes. 0 or
    // ENOMEM.
    int open_memory(std::size_t capacity = 4096);
    // Makes this a sink of two buffers of `capacity` bytes whose full buffers
    // go to `writer`, which must be started and outlive the sink. 0 or
    // ENOMEM.
    int open_file(Writer& writer, std::size_t capacity);

    // Hands every written byte on and waits until the writer has written it
    // (a memory sink keeps its bytes). The sink's failure, or 0.
    int flush();
    // The first write or allocation failure the sink knows of, or 0. A failed
    // write is known from the next time a buffer is handed on.
    int error() const { return error_; }

    // Space for `space` bytes at `next`, to be written directly and then
    // passed over by moving `next`.
    char* reserve(std::size_t space) {
        return static_cast<std::size_t>(end - next) >= space ? next : make_reserve(space);
    }
    // The slow path of reserve: hands the buffer on (or grows it) so that
    // `space` bytes are free. Null only when the sink can never hold `space`
    // bytes at once (or could not grow); the caller then writes in smaller
    // pieces.
    char* make_reserve(std::size_t space);
    // Like make_reserve, but the bytes [keep, next) stay in the buffer,
    // because the caller may still go back to `keep` and write them anew (the
    // output of a line whose end is still ahead). `keep` follows the bytes
    // when they move. Null when the kept bytes leave less than `space` free.
    char* reserve_keeping(char*& keep, std::size_t space);

    void append(std::string_view bytes) {
        if (bytes.size() > static_cast<std::size_t>(end - next)) {
            spill(bytes);
            return;
        }
        if (bytes.size() <= 16) {
            copy_short(next, bytes.data(), bytes.size());
        } else {
            std::memcpy(next, bytes.data(), bytes.size());
        }
        next += bytes.size();
    }

    void append_line_end() {
        if (end - next < 2) {
            spill("\r\n");
            return;
        }
        next[0] = '\r';
        next[1] = '\n';
        next += 2;
    }

    // Writes `bytes` behind every byte written so far, on the calling thread,
    // and returns once they are written (a memory sink copies them), so that
    // the caller may fill them anew at once; a failure is the sink's
    // (error()). For a caller that fills a buffer of its own and whose core
    // still holds it, as the pipelined run's workers do.
    void write_through(std::string_view bytes);

    // Makes a file sink write UTF-16 in `order` from here on, before
    // anything is written to it. 0, ENOMEM, or EINVAL for a memory sink.
    int encode_as_units(text::ByteOrder order);
    // Whether the sink writes UTF-16.
    bool encodes_units() const { return units_.has_value(); }
    // The unit bytes `bytes`, whole shapes only (whole lines, say), as the
    // sink's UTF-16 output writes them, into `out`
    // (most_file_bytes_per_unit_byte times their size): for a caller that
    // encodes its bytes itself, on its own core and off its turn, and hands
    // them to write_as_is. Touches nothing of the sink's.
    std::string_view encode_apart(std::string_view bytes, char* out) const;
    // Writes `bytes` as they are behind everything written so far, even to a
    // UTF-16 output (its mark, an odd last byte, what encode_apart made), on
    // the calling thread, and returns once they are written; a failure is
    // the sink's.
    void write_as_is(std::string_view bytes);

    // Where the next byte written goes, counted from the sink's first byte
    // (of a UTF-16 output, once it is flushed: its file bytes).
    std::uint64_t position() const;
    // Whether the sink is a file sink whose buffers go to `writer`: for its
    // owner's invariants.
    bool hands_to(const Writer& writer) const { return writer_ == &writer; }
    // The bytes a memory sink holds (of a file sink: those not yet handed on).
    std::string_view contents() const;
    // Forgets the bytes not yet handed on, keeping the buffer.
    void clear() { next = buffer_.get(); }

private:
    // The slow path of append: a text larger than the free space.
    void spill(std::string_view bytes);
    // The invariants below, asserted after every step that changes them.
    void check() const;
    // The one way a failure reaches the sink: the first stays.
    void fail(int error);
    // A file sink: [buffer_, until) goes to the writer, and [until, next)
    // moves to the front of the spare buffer, which becomes the one being
    // filled. After a failure the bytes in front of `until` are dropped
    // instead.
    void hand_on(char* until);
    // A memory sink: at least `space` free bytes, `keep` following the bytes.
    // False, with the bytes dropped, when the larger buffer cannot be had.
    bool grow(char*& keep, std::size_t space);
    // The unit bytes data[0, size), behind what the last range left cut off,
    // as the file's bytes in encoded_ (which the writer must not hold); a
    // shape that the end cuts off stays behind. Ranges of up to capacity_
    // bytes.
    std::string_view encode(const char* data, std::size_t size);
    // data[0, size) to the writer, behind every range before it: as it is,
    // or encoded a part at a time, the writer waited for before each part
    // takes the encoding's space. The bytes must stay until the next wait.
    void submit_bytes(const char* data, std::size_t size);
    // The same, written on the calling thread (Writer::write_here).
    void write_bytes_here(const char* data, std::size_t size);

    // Invariants:
    // - buffer_ holds capacity_ bytes, and buffer_ <= next <= end ==
    //   buffer_ + capacity_; without a buffer all three are null.
    // - [buffer_, next) are the bytes written and not yet handed on.
    // - writer_ is null for a memory sink, which grows and never hands on,
    //   and has no spare_. A file sink's spare_ holds capacity_ bytes too
    //   and may be in the writer's hands until the next wait.
    // - Once error_ is set it stays, and no more bytes reach the writer.
    // - handed_ counts the bytes given to the writer (0 for a memory sink),
    //   so the sink's next byte is byte handed_ + (next - buffer_) of its
    //   output (of a UTF-16 output, once it is flushed: handed_ counts the
    //   file's bytes).
    // - A UTF-16 output (units_) is a file sink's; encoded_ holds
    //   most_file_bytes_per_unit_byte * (capacity_ + most_unit_bytes) bytes,
    //   each range going to the writer being encoded there, so the range in
    //   the writer's hands lies in it. carry_[0, carry_held_) is the start of
    //   a unit's shape that the last range handed on cut off.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> spare_;
    std::size_t capacity_ = 0;
    Writer* writer_ = nullptr;
    int error_ = 0;
    std::uint64_t handed_ = 0;
    std::optional<text::ByteOrder> units_;
    std::unique_ptr<char[]> encoded_;
    char carry_[text::most_unit_bytes - 1] = {};
    std::size_t carry_held_ = 0;
};

// A memory sink as a value; a failure stays in it (error()).
inline Sink memory_sink(std::size_t capacity = 4096) {
    Sink sink;
    sink.open_memory(capacity);
    return sink;
}

} // namespace tirvokal::output
