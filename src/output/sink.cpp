// The sink's slow paths: handing a full buffer to the writer thread, growing
// a memory sink, and the failures of either.
#include "output/sink.h"
#include "output/writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>
#include <utility>

namespace tirvokal::output {

namespace {

// Allocation failure is a value here: null, never an exception.
std::unique_ptr<char[]> allocate(std::size_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

} // namespace

void check([[maybe_unused]] const Sink& sink) {
    assert((sink.buffer_ == nullptr) == (sink.next == nullptr));
    assert(sink.buffer_ == nullptr || (sink.buffer_.get() <= sink.next && sink.next <= sink.end &&
                                       sink.end == sink.buffer_.get() + sink.capacity_));
    assert(sink.writer_ != nullptr || sink.spare_ == nullptr);
    assert(sink.writer_ == nullptr || sink.spare_ != nullptr);
    assert(sink.writer_ != nullptr || sink.handed_ == 0);
}

// The one way a failure reaches the sink: the first stays.
void fail(Sink& sink, int error) {
    if (sink.error_ == 0) {
        sink.error_ = error;
    }
}

bool hands_to(const Sink& sink, const Writer& writer) {
    return sink.writer_ == &writer;
}

Sink::Sink(Sink&& other) noexcept
    : next(std::exchange(other.next, nullptr)), end(std::exchange(other.end, nullptr)),
      buffer_(std::move(other.buffer_)), spare_(std::move(other.spare_)),
      capacity_(std::exchange(other.capacity_, 0)), writer_(std::exchange(other.writer_, nullptr)),
      error_(std::exchange(other.error_, 0)), handed_(std::exchange(other.handed_, 0)) {}

Sink& Sink::operator=(Sink&& other) noexcept {
    if (this != &other) {
        if (writer_ != nullptr) {
            wait(*writer_); // the writer may still hold the spare buffer
        }
        next = std::exchange(other.next, nullptr);
        end = std::exchange(other.end, nullptr);
        buffer_ = std::move(other.buffer_);
        spare_ = std::move(other.spare_);
        capacity_ = std::exchange(other.capacity_, 0);
        writer_ = std::exchange(other.writer_, nullptr);
        error_ = std::exchange(other.error_, 0);
        handed_ = std::exchange(other.handed_, 0);
    }
    return *this;
}

Sink::~Sink() {
    if (writer_ != nullptr) {
        wait(*writer_);
    }
}

int open_memory_sink(Sink& sink, std::size_t capacity) {
    sink = Sink();
    sink.buffer_ = allocate(capacity);
    if (sink.buffer_ == nullptr) {
        fail(sink, ENOMEM);
        return ENOMEM;
    }
    sink.capacity_ = capacity;
    sink.next = sink.buffer_.get();
    sink.end = sink.next + capacity;
    check(sink);
    return 0;
}

int open_file_sink(Sink& sink, Writer& writer, std::size_t capacity) {
    sink = Sink();
    sink.buffer_ = allocate(capacity);
    sink.spare_ = allocate(capacity);
    if (sink.buffer_ == nullptr || sink.spare_ == nullptr) {
        sink = Sink();
        fail(sink, ENOMEM);
        return ENOMEM;
    }
    sink.writer_ = &writer;
    sink.capacity_ = capacity;
    sink.next = sink.buffer_.get();
    sink.end = sink.next + capacity;
    check(sink);
    return 0;
}

// A file sink: [buffer, until) goes to the writer, and [until, next) moves to
// the front of the spare buffer, which becomes the one being filled. After a
// failure the bytes in front of `until` are dropped instead.
void hand_on(Sink& sink, char* until) {
    assert(sink.writer_ != nullptr);
    fail(sink, wait(*sink.writer_));
    const auto kept = static_cast<std::size_t>(sink.next - until);
    if (sink.error_ == 0) {
        if (kept > 0) {
            std::memcpy(sink.spare_.get(), until, kept);
        }
        const auto handed = static_cast<std::size_t>(until - sink.buffer_.get());
        submit(*sink.writer_, sink.buffer_.get(), handed);
        sink.handed_ += handed;
        std::swap(sink.buffer_, sink.spare_);
    } else if (kept > 0) {
        std::memmove(sink.buffer_.get(), until, kept);
    }
    sink.next = sink.buffer_.get() + kept;
    sink.end = sink.buffer_.get() + sink.capacity_;
    check(sink);
}

// A memory sink: at least `space` free bytes, `keep` following the bytes.
// False, with the bytes dropped, when the larger buffer cannot be had.
bool grow(Sink& sink, char*& keep, std::size_t space) {
    const auto used = static_cast<std::size_t>(sink.next - sink.buffer_.get());
    if (sink.capacity_ - used >= space) {
        return true;
    }
    const auto kept_at = static_cast<std::size_t>(keep - sink.buffer_.get());
    const std::size_t wanted = space > ~std::size_t{0} - used ? ~std::size_t{0} : used + space;
    const std::size_t grown = std::max({sink.capacity_ * 2, wanted, std::size_t{64}});
    auto larger = sink.error_ == 0 ? allocate(grown) : nullptr;
    if (larger == nullptr) {
        fail(sink, ENOMEM);
        sink.next = sink.buffer_.get();
        keep = sink.next;
        return sink.capacity_ >= space;
    }
    if (used > 0) {
        std::memcpy(larger.get(), sink.buffer_.get(), used);
    }
    sink.buffer_ = std::move(larger);
    sink.capacity_ = grown;
    sink.next = sink.buffer_.get() + used;
    sink.end = sink.buffer_.get() + grown;
    keep = sink.buffer_.get() + kept_at;
    check(sink);
    return true;
}

int flush(Sink& sink) {
    if (sink.writer_ != nullptr) {
        hand_on(sink, sink.next);
        fail(sink, wait(*sink.writer_));
    }
    return sink.error_;
}

int sink_error(const Sink& sink) {
    return sink.error_;
}

char* make_reserve(Sink& sink, std::size_t space) {
    if (sink.writer_ != nullptr) {
        hand_on(sink, sink.next);
        return sink.capacity_ >= space ? sink.next : nullptr;
    }
    char* keep = sink.next;
    return grow(sink, keep, space) ? sink.next : nullptr;
}

char* reserve_keeping(Sink& sink, char*& keep, std::size_t space) {
    assert(sink.buffer_.get() <= keep && keep <= sink.next);
    if (sink.writer_ != nullptr) {
        hand_on(sink, keep);
        keep = sink.buffer_.get();
    } else if (!grow(sink, keep, space)) {
        return nullptr;
    }
    return static_cast<std::size_t>(sink.end - sink.next) >= space ? sink.next : nullptr;
}

void spill(Sink& sink, std::string_view bytes) {
    if (sink.writer_ == nullptr) {
        char* keep = sink.next;
        if (grow(sink, keep, bytes.size())) {
            std::memcpy(sink.next, bytes.data(), bytes.size());
            sink.next += bytes.size();
        }
        return;
    }
    hand_on(sink, sink.next);
    if (bytes.size() <= sink.capacity_) {
        std::memcpy(sink.next, bytes.data(), bytes.size());
        sink.next += bytes.size();
        return;
    }
    // Larger than a buffer: written from where it stands, before anything
    // later is.
    if (sink.error_ == 0) {
        submit(*sink.writer_, bytes.data(), bytes.size());
        sink.handed_ += bytes.size();
        fail(sink, wait(*sink.writer_));
    }
}

void write_through(Sink& sink, std::string_view bytes) {
    if (sink.writer_ == nullptr) {
        append(sink, bytes);
        return;
    }
    if (sink.next != sink.buffer_.get()) {
        hand_on(sink, sink.next); // the bytes in front of these go first
    }
    if (sink.error_ == 0 && !bytes.empty()) {
        fail(sink, write_here(*sink.writer_, bytes.data(), bytes.size()));
        sink.handed_ += bytes.size();
    }
    check(sink);
}

std::uint64_t sink_position(const Sink& sink) {
    return sink.handed_ + static_cast<std::uint64_t>(sink.next - sink.buffer_.get());
}

std::string_view contents(const Sink& sink) {
    return {sink.buffer_.get(), static_cast<std::size_t>(sink.next - sink.buffer_.get())};
}

void clear(Sink& sink) {
    sink.next = sink.buffer_.get();
}

} // namespace tirvokal::output
