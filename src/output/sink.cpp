// The sink's slow paths: handing a full buffer to the writer thread, growing
// a memory sink, and the failures of either.
#include "output/sink.h"
#include "output/writer.h"
#include "text/units.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>
#include <utility>

namespace tirvokal::output {

namespace {

// Allocation failure is a value here: null, never an exception.
std::unique_ptr<char[]> allocate(std::size_t size) {
    // The bytes are left uninitialised. A size of 0 still gives a non-null pointer, so null means
    // failure and nothing else.
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

} // namespace

// A default or moved-from sink passes too: with every pointer null and every count 0, each
// condition holds.
void Sink::check() const {
    assert((buffer_ == nullptr) == (next == nullptr));
    assert(buffer_ == nullptr || (buffer_.get() <= next && next <= end && end == buffer_.get() + capacity_));
    assert(writer_ != nullptr || spare_ == nullptr);
    assert(writer_ == nullptr || spare_ != nullptr);
    assert(writer_ != nullptr || handed_ == 0);
    assert(!units_ || (writer_ != nullptr && encoded_ != nullptr));
    assert(carry_held_ < text::most_unit_bytes && (units_ || carry_held_ == 0));
}

// Requires units_ to be set, and overwrites encoded_ from its start. A shape begun in the last
// range is finished first, in a small joined copy, and then the rest of data is encoded straight
// from where it stands.
std::string_view Sink::encode(const char* data, std::size_t size) {
    char* const out = encoded_.get();
    const text::ByteOrder order = *units_;
    std::size_t written = 0;
    std::size_t start = 0;
    if (carry_held_ > 0) {
        char joined[2 * text::most_unit_bytes];
        std::memcpy(joined, carry_, carry_held_);
        // More of data may be joined than the cut shape needs. Whatever the joined pass does not
        // consume is read again from data.
        const std::size_t taken = std::min(size, sizeof joined - carry_held_);
        std::memcpy(joined + carry_held_, data, taken);
        const std::size_t held = carry_held_ + taken;
        const text::Transcoded done = text::encode_units(joined, held, order, out);
        written = done.written;
        if (done.consumed < carry_held_) {
            // Still cut off: all of data belongs to the shape.
            carry_held_ = held - done.consumed;
            std::memmove(carry_, joined + done.consumed, carry_held_);
            return {out, written};
        }
        // The joined pass counts the carried bytes as consumed, so they are taken off again. With
        // 1 byte carried and 4 consumed, 3 came from data, and the main pass starts at data + 3.
        start = done.consumed - carry_held_;
        carry_held_ = 0;
    }
    const text::Transcoded done = text::encode_units(data + start, size - start, order, out + written);
    written += done.written;
    // With size 10, start 3 and 6 consumed, 1 byte is left over, and it is copied from data + 9
    // for the next call.
    carry_held_ = size - start - done.consumed;
    std::memcpy(carry_, data + start + done.consumed, carry_held_);
    return {out, written};
}

void Sink::submit_bytes(const char* data, std::size_t size) {
    if (!units_) {
        writer_->submit(data, size);
        handed_ += size;
        return;
    }
    // With a capacity_ of 4096, 10000 bytes go as parts of 4096, 4096 and 1808. No wait follows
    // the last part, so encoded_ may still be in use on return.
    for (std::size_t at = 0; at < size && error_ == 0;) {
        const std::size_t part = std::min(size - at, capacity_);
        fail(writer_->wait());
        const std::string_view encoded = encode(data + at, part);
        writer_->submit(encoded.data(), encoded.size());
        handed_ += encoded.size();
        at += part;
    }
}

void Sink::write_bytes_here(const char* data, std::size_t size) {
    if (!units_) {
        fail(writer_->write_here(data, size));
        handed_ += size;
        return;
    }
    for (std::size_t at = 0; at < size && error_ == 0;) {
        const std::size_t part = std::min(size - at, capacity_);
        fail(writer_->wait()); // the encoding's space may still be the writer's
        const std::string_view encoded = encode(data + at, part);
        fail(writer_->write_here(encoded.data(), encoded.size()));
        handed_ += encoded.size();
        at += part;
    }
}

// Passing 0 changes nothing, so any result can be wrapped in this call without a test. ENOSPC
// followed by EIO leaves ENOSPC.
void Sink::fail(int error) {
    if (error_ == 0) {
        error_ = error;
    }
}

// Moving the unique_ptrs keeps the heap addresses, so next, end and a range the writer still holds
// remain valid. The source loses its writer_, so its destructor waits for nothing.
Sink::Sink(Sink&& other) noexcept
    : next(std::exchange(other.next, nullptr)), end(std::exchange(other.end, nullptr)),
      buffer_(std::move(other.buffer_)), spare_(std::move(other.spare_)),
      capacity_(std::exchange(other.capacity_, 0)), writer_(std::exchange(other.writer_, nullptr)),
      error_(std::exchange(other.error_, 0)), handed_(std::exchange(other.handed_, 0)),
      units_(std::exchange(other.units_, std::nullopt)), encoded_(std::move(other.encoded_)),
      carry_held_(std::exchange(other.carry_held_, 0)) {
    std::memcpy(carry_, other.carry_, sizeof carry_);
}

Sink& Sink::operator=(Sink&& other) noexcept {
    if (this != &other) {
        if (writer_ != nullptr) {
            writer_->wait(); // the writer may still hold the spare buffer
        }
        next = std::exchange(other.next, nullptr);
        end = std::exchange(other.end, nullptr);
        buffer_ = std::move(other.buffer_);
        spare_ = std::move(other.spare_);
        capacity_ = std::exchange(other.capacity_, 0);
        writer_ = std::exchange(other.writer_, nullptr);
        error_ = std::exchange(other.error_, 0);
        handed_ = std::exchange(other.handed_, 0);
        units_ = std::exchange(other.units_, std::nullopt);
        encoded_ = std::move(other.encoded_);
        carry_held_ = std::exchange(other.carry_held_, 0);
        std::memcpy(carry_, other.carry_, sizeof carry_);
    }
    return *this;
}

// The body runs before the members free their memory, so the writer is done with the buffers by
// then. Bytes still in [buffer_, next) are not handed on here, so flush() must come first if they
// are to be kept.
Sink::~Sink() {
    if (writer_ != nullptr) {
        writer_->wait();
    }
}

int Sink::open_memory(std::size_t capacity) {
    *this = Sink();
    // A capacity of 0 works: next equals end, and the first byte written goes through grow, which
    // allocates at least 64.
    buffer_ = allocate(capacity);
    if (buffer_ == nullptr) {
        fail(ENOMEM);
        return ENOMEM;
    }
    capacity_ = capacity;
    next = buffer_.get();
    end = next + capacity;
    check();
    return 0;
}

int Sink::open_file(Writer& writer, std::size_t capacity) {
    *this = Sink();
    buffer_ = allocate(capacity);
    spare_ = allocate(capacity);
    if (buffer_ == nullptr || spare_ == nullptr) {
        *this = Sink();
        // Recorded after the reset, which would otherwise wipe the error along with the rest.
        fail(ENOMEM);
        return ENOMEM;
    }
    writer_ = &writer;
    capacity_ = capacity;
    next = buffer_.get();
    end = next + capacity;
    check();
    return 0;
}

void Sink::hand_on(char* until) {
    assert(writer_ != nullptr);
    // The spare buffer may still be in the writer's hands, so it must come back before the kept
    // bytes are copied into it.
    fail(writer_->wait());
    // With 100 bytes in the buffer and until at 70, the first 70 are submitted, 30 move to the
    // front of the spare, and next ends up at offset 30.
    const auto kept = static_cast<std::size_t>(next - until);
    if (error_ == 0) {
        if (kept > 0) {
            std::memcpy(spare_.get(), until, kept);
        }
        submit_bytes(buffer_.get(), static_cast<std::size_t>(until - buffer_.get()));
        // Only the pointers change places. The submitted bytes stay at their address, now owned by
        // spare_, until the next wait.
        std::swap(buffer_, spare_);
    } else if (kept > 0) {
        // Nothing was handed on, so the same buffer is used again, and the two ranges may overlap.
        std::memmove(buffer_.get(), until, kept);
    }
    next = buffer_.get() + kept;
    end = buffer_.get() + capacity_;
    check();
}

bool Sink::grow(char*& keep, std::size_t space) {
    const auto used = static_cast<std::size_t>(next - buffer_.get());
    if (capacity_ - used >= space) {
        return true;
    }
    // Taken as an offset, because keep points into memory that is freed once the larger buffer
    // takes over.
    const auto kept_at = static_cast<std::size_t>(keep - buffer_.get());
    // A sum that would overflow becomes the largest size, which cannot be allocated and so ends as
    // ENOMEM instead of a buffer that is too small.
    const std::size_t wanted = space > ~std::size_t{0} - used ? ~std::size_t{0} : used + space;
    // With 4096 bytes of capacity, 4000 used and 200 asked for, 4200 would do, but doubling gives
    // 8192 and keeps repeated small growth cheap.
    const std::size_t grown = std::max({capacity_ * 2, wanted, std::size_t{64}});
    auto larger = error_ == 0 ? allocate(grown) : nullptr;
    if (larger == nullptr) {
        fail(ENOMEM);
        // The old buffer is emptied and serves as scratch space, so writers can go on. The result
        // is still true if it can hold space bytes by itself.
        next = buffer_.get();
        keep = next;
        return capacity_ >= space;
    }
    // A sink that was never opened has a null buffer_, which must not be passed to memcpy.
    if (used > 0) {
        std::memcpy(larger.get(), buffer_.get(), used);
    }
    buffer_ = std::move(larger);
    capacity_ = grown;
    next = buffer_.get() + used;
    end = buffer_.get() + grown;
    keep = buffer_.get() + kept_at;
    check();
    return true;
}

int Sink::flush() {
    if (writer_ != nullptr) {
        hand_on(next);
        // hand_on waits only for earlier ranges before it submits this one. The second wait brings
        // in the failure of the last range as well.
        fail(writer_->wait());
    }
    return error_;
}

char* Sink::make_reserve(std::size_t space) {
    if (writer_ != nullptr) {
        hand_on(next);
        // The buffer is empty now, so the whole capacity is free. On null the earlier bytes have
        // been handed on all the same.
        return capacity_ >= space ? next : nullptr;
    }
    char* keep = next;
    return grow(keep, space) ? next : nullptr;
}

char* Sink::reserve_keeping(char*& keep, std::size_t space) {
    assert(buffer_.get() <= keep && keep <= next);
    if (writer_ != nullptr) {
        hand_on(keep);
        keep = buffer_.get();
    } else if (!grow(keep, space)) {
        return nullptr;
    }
    // With a capacity of 4096 and 3000 bytes kept, a request for 2000 finds 1096 free and gives
    // null. keep is valid even then and points at the moved bytes.
    return static_cast<std::size_t>(end - next) >= space ? next : nullptr;
}

void Sink::spill(std::string_view bytes) {
    if (writer_ == nullptr) {
        char* keep = next;
        if (grow(keep, bytes.size())) {
            std::memcpy(next, bytes.data(), bytes.size());
            next += bytes.size();
        }
        return;
    }
    hand_on(next);
    if (bytes.size() <= capacity_) {
        std::memcpy(next, bytes.data(), bytes.size());
        next += bytes.size();
        return;
    }
    // Larger than a buffer: written from where it stands, before anything
    // later is.
    if (error_ == 0) {
        submit_bytes(bytes.data(), bytes.size());
        // The bytes belong to the caller, who may change or free them after the return, so the
        // writer has to finish with them here.
        fail(writer_->wait());
    }
}

void Sink::write_through(std::string_view bytes) {
    if (writer_ == nullptr) {
        append(bytes);
        return;
    }
    if (next != buffer_.get()) {
        hand_on(next); // the bytes in front of these go first
    }
    if (error_ == 0 && !bytes.empty()) {
        write_bytes_here(bytes.data(), bytes.size());
    }
    check();
}

int Sink::encode_as_units(text::ByteOrder order) {
    if (writer_ == nullptr) {
        // Returned without being recorded, so the memory sink stays usable and error() is
        // unchanged.
        return EINVAL;
    }
    // One encode call covers at most capacity_ bytes of data plus a carry shorter than
    // most_unit_bytes, so this holds the largest result.
    encoded_ = allocate(text::most_file_bytes_per_unit_byte * (capacity_ + text::most_unit_bytes));
    if (encoded_ == nullptr) {
        fail(ENOMEM);
        return ENOMEM;
    }
    units_ = order;
    check();
    return 0;
}

std::string_view Sink::encode_apart(std::string_view bytes, char* out) const {
    assert(units_);
    const text::Transcoded done = text::encode_units(bytes.data(), bytes.size(), *units_, out);
    // There is no carry here, so a shape cut off at the end of bytes would be missing from the
    // result.
    assert(done.consumed == bytes.size());
    return {out, done.written};
}

// For file sinks only, since hand_on requires a writer.
void Sink::write_as_is(std::string_view bytes) {
    hand_on(next);
    assert(carry_held_ == 0); // what went before ended with whole shapes
    if (error_ == 0 && !bytes.empty()) {
        fail(writer_->write_here(bytes.data(), bytes.size()));
        handed_ += bytes.size();
    }
    check();
}

// With 8192 bytes handed on and 100 in the buffer, the next byte is byte 8292.
std::uint64_t Sink::position() const {
    return handed_ + static_cast<std::uint64_t>(next - buffer_.get());
}

// The view points into the buffer itself, so it holds only until a later write grows the buffer or
// hands it on.
std::string_view Sink::contents() const {
    return {buffer_.get(), static_cast<std::size_t>(next - buffer_.get())};
}

} // namespace tirvokal::output
