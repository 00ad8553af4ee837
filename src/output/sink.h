// The one place every writer of output bytes writes to: the rewriting of a
// line, the copy loops and the vector kernels alike. A sink is a buffer with
// a write pointer and an end; the one slow call behind them makes space, by
// handing the full buffer to the file's writer thread (a file sink, which
// fills its second buffer meanwhile) or by growing it (a memory sink, for
// tests and benchmarks).
//
// Writing never fails on the spot. A write or allocation failure is recorded
// in the sink, and from then on the bytes are dropped; the caller asks for the
// failure once per block of lines, not after every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace tirvokal::output {

class Writer;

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

private:
    friend int open_memory_sink(Sink& sink, std::size_t capacity);
    friend int open_file_sink(Sink& sink, Writer& writer, std::size_t capacity);
    friend int flush(Sink& sink);
    friend int sink_error(const Sink& sink);
    friend char* make_reserve(Sink& sink, std::size_t space);
    friend char* reserve_keeping(Sink& sink, char*& keep, std::size_t space);
    friend void spill(Sink& sink, std::string_view bytes);
    friend void write_through(Sink& sink, std::string_view bytes);
    friend std::string_view contents(const Sink& sink);
    friend std::uint64_t sink_position(const Sink& sink);
    friend void clear(Sink& sink);
    friend bool hands_to(const Sink& sink, const Writer& writer);
    friend void check(const Sink& sink);
    friend void fail(Sink& sink, int error);
    friend void hand_on(Sink& sink, char* until);
    friend bool grow(Sink& sink, char*& keep, std::size_t space);

    // Invariants (check() asserts them):
    // - buffer_ holds capacity_ bytes, and buffer_ <= next <= end ==
    //   buffer_ + capacity_; without a buffer all three are null.
    // - [buffer_, next) are the bytes written and not yet handed on.
    // - writer_ is null for a memory sink, which grows and never hands on,
    //   and has no spare_. A file sink's spare_ holds capacity_ bytes too
    //   and may be in the writer's hands until the next wait.
    // - Once error_ is set it stays, and no more bytes reach the writer.
    // - handed_ counts the bytes given to the writer (0 for a memory sink),
    //   so the sink's next byte is byte handed_ + (next - buffer_) of its
    //   output.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> spare_;
    std::size_t capacity_ = 0;
    Writer* writer_ = nullptr;
    int error_ = 0;
    std::uint64_t handed_ = 0;
};

// A sink that grows in memory from `capacity` bytes. 0 or ENOMEM.
int open_memory_sink(Sink& sink, std::size_t capacity = 4096);
// The same as a value; a failure stays in it (sink_error).
inline Sink memory_sink(std::size_t capacity = 4096) {
    Sink sink;
    open_memory_sink(sink, capacity);
    return sink;
}
// A sink of two buffers of `capacity` bytes whose full buffers go to
// `writer`, which must be started and outlive the sink. 0 or ENOMEM.
int open_file_sink(Sink& sink, Writer& writer, std::size_t capacity);

// Hands every written byte on and waits until the writer has written it (a
// memory sink keeps its bytes). The sink's failure, or 0.
int flush(Sink& sink);
// The first write or allocation failure the sink knows of, or 0. A failed
// write is known from the next time a buffer is handed on.
int sink_error(const Sink& sink);

// The slow path of reserve: hands the buffer on (or grows it) so that `space`
// bytes are free. Null only when the sink can never hold `space` bytes at once
// (or could not grow); the caller then writes in smaller pieces.
char* make_reserve(Sink& sink, std::size_t space);

// Space for `space` bytes at `next`, to be written directly and then passed
// over by moving `next`.
inline char* reserve(Sink& sink, std::size_t space) {
    return static_cast<std::size_t>(sink.end - sink.next) >= space ? sink.next : make_reserve(sink, space);
}

// Like make_reserve, but the bytes [keep, next) stay in the buffer, because
// the caller may still go back to `keep` and write them anew (the output of a
// line whose end is still ahead). `keep` follows the bytes when they move.
// Null when the kept bytes leave less than `space` free.
char* reserve_keeping(Sink& sink, char*& keep, std::size_t space);

// Writes `bytes` behind every byte written so far, on the calling thread,
// and returns once they are written (a memory sink copies them), so that the
// caller may fill them anew at once; a failure is the sink's (sink_error).
// For a caller that fills a buffer of its own and whose core still holds it,
// as the pipelined run's workers do.
void write_through(Sink& sink, std::string_view bytes);

// The slow path of append: a text larger than the free space.
void spill(Sink& sink, std::string_view bytes);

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

inline void append(Sink& sink, std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(sink.end - sink.next)) {
        spill(sink, bytes);
        return;
    }
    if (bytes.size() <= 16) {
        copy_short(sink.next, bytes.data(), bytes.size());
    } else {
        std::memcpy(sink.next, bytes.data(), bytes.size());
    }
    sink.next += bytes.size();
}

inline void append_line_end(Sink& sink) {
    if (sink.end - sink.next < 2) {
        spill(sink, "\r\n");
        return;
    }
    sink.next[0] = '\r';
    sink.next[1] = '\n';
    sink.next += 2;
}

// Where the next byte written goes, counted from the sink's first byte.
std::uint64_t sink_position(const Sink& sink);

// Whether the sink is a file sink whose buffers go to `writer`: for its
// owner's invariants.
bool hands_to(const Sink& sink, const Writer& writer);

// The bytes a memory sink holds (of a file sink: those not yet handed on).
std::string_view contents(const Sink& sink);
// Forgets the bytes not yet handed on, keeping the buffer.
void clear(Sink& sink);

} // namespace tirvokal::output
