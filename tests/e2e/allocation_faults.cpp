// An allocation-fault library for the end-to-end tests, loaded into the
// program with LD_PRELOAD. It stands in for the C++ allocation functions,
// counts every call, and makes a chosen one (or every one from it on) fail as
// running out of memory does: the throwing forms throw std::bad_alloc, the
// nothrow forms return null.
//
// Configured by the environment, read once at load:
//   TIRVOKAL_ALLOCATION_FAIL     the first call to fail, counted from 1 (none
//                                when absent or 0)
//   TIRVOKAL_ALLOCATION_ONCE     1: only that call fails; otherwise every call
//                                from it on, as when memory is gone for good
//   TIRVOKAL_ALLOCATION_REPORT   a file that receives at exit the line
//                                "allocations COUNT"
//
// A program built with a sanitizer brings its own allocation functions, which
// come first; the report then counts nothing, which tells the tests so.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

std::atomic<long long> calls{0};
long long fail_from = 0;
bool fail_once = false;
const char* report_path = nullptr;

long long number_from(const char* text) {
    return text == nullptr ? 0 : std::strtoll(text, nullptr, 10);
}

__attribute__((constructor)) void configure() {
    fail_from = number_from(std::getenv("TIRVOKAL_ALLOCATION_FAIL"));
    fail_once = number_from(std::getenv("TIRVOKAL_ALLOCATION_ONCE")) == 1;
    report_path = std::getenv("TIRVOKAL_ALLOCATION_REPORT");
}

// At exit: no allocation and no stdio, only the digits on the stack.
__attribute__((destructor)) void report() {
    if (report_path == nullptr) {
        return;
    }
    char line[64] = "allocations ";
    std::size_t length = 12;
    char digits[24];
    std::size_t count = 0;
    for (unsigned long long value = static_cast<unsigned long long>(calls.load()); count == 0 || value != 0;
         value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) {
        line[length++] = digits[--count];
    }
    line[length++] = '\n';
    const int fd = ::open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* from = line;
        while (length > 0) {
            const ssize_t written = ::write(fd, from, length);
            if (written <= 0) {
                break;
            }
            from += written;
            length -= static_cast<std::size_t>(written);
        }
        ::close(fd);
    }
}

bool this_call_fails() {
    const long long call = ++calls;
    return fail_from > 0 && (fail_once ? call == fail_from : call >= fail_from);
}

void* allocate(std::size_t size) {
    return this_call_fails() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    if (this_call_fails()) {
        return nullptr;
    }
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

void* allocate_or_throw(void* allocated) {
    if (allocated == nullptr) {
        throw std::bad_alloc();
    }
    return allocated;
}

} // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(allocate(size));
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(allocate_aligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(allocate_aligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}

void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
