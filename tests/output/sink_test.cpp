// The sink: a file sink of any capacity, 0 and 1
// included, passes every byte in order whether it is appended, reserved and
// written in place, or kept and rewritten; buffers written through reach the
// file in order and are free again as soon as the call returns; a failed
// write or allocation is a value that stays, and nothing more is written
// after it; a memory sink grows.
#include "output/sink.h"
#include "output/writer.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// The sanitizers' allocators end the process on a request they cannot serve;
// in this binary they return null instead, as the C++ runtime's nothrow new
// does, so a failed allocation stays a value under them too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TIRVOKAL_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TIRVOKAL_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifdef TIRVOKAL_SANITIZED_ALLOCATOR
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + i / 253) & 0xff);
    }
    return bytes;
}

// Writes through the sink the way the rewriting does, at random: appends,
// line ends, space reserved and filled in place, and a line written in place
// that is kept across a hand-on and then, at times, rewound and written
// anew. Returns what must reach the file.
std::string write_at_random(tirvokal::output::Sink& sink, std::mt19937_64& random, std::size_t pieces) {
    const std::string source = pattern_bytes(70000);
    std::string expected;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t size = random() % 5 == 0 ? static_cast<std::size_t>(random() % 3000)
                                                   : static_cast<std::size_t>(random() % 24);
        const std::string_view bytes = std::string_view(source).substr(random() % 1000, size);
        switch (random() % 5) {
        case 0:
        case 1:
            sink.append(bytes);
            expected += bytes;
            break;
        case 2:
            if (char* space = sink.reserve(bytes.size()); space != nullptr) {
                std::memcpy(space, bytes.data(), bytes.size());
                sink.next += bytes.size();
                expected += bytes;
            }
            break;
        case 3: {
            // The start of a line, written in place; `keep` holds only until
            // the next call on the sink, which reserve_keeping is.
            const std::string_view start = bytes.substr(0, bytes.size() / 2);
            const std::string_view rest = bytes.substr(start.size());
            char* keep = sink.reserve(start.size());
            if (keep == nullptr) {
                break;
            }
            std::memcpy(keep, start.data(), start.size());
            sink.next += start.size();
            std::string line(start);
            if (sink.reserve_keeping(keep, rest.size()) != nullptr) {
                if (random() % 2 == 0) {
                    sink.next = keep;
                    line.clear();
                }
                std::memcpy(sink.next, rest.data(), rest.size());
                sink.next += rest.size();
                line += rest;
            }
            expected += line;
            break;
        }
        default:
            sink.append_line_end();
            expected += "\r\n";
            break;
        }
    }
    return expected;
}

class FileSink : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string path = dir / "written";

    // `path` opened anew, `writer` started on it (with its thread, or
    // `here`, without) and `sink` a file sink of `capacity` bytes on that
    // writer: the descriptor, which the test closes once the writer has
    // stopped, or -1.
    int open_sink_on_path(tirvokal::output::Writer& writer, tirvokal::output::Sink& sink,
                          std::size_t capacity, bool here = false) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || (here ? writer.start_here(fd) : writer.start(fd)) != 0 ||
            sink.open_file(writer, capacity) != 0) {
            ADD_FAILURE() << "no file sink on " << path << ": " << std::strerror(errno);
            if (fd >= 0) {
                writer.stop();
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }
};

// With the writer's thread, without it, and with the thread taking over
// halfway through the writes.
TEST_F(FileSink, EveryCapacityPassesEveryByteInOrder) {
    enum class Way { thread, here, here_then_thread };
    std::mt19937_64 random(41);
    for (const Way way : {Way::thread, Way::here, Way::here_then_thread})
        for (const std::size_t capacity : {0UL, 1UL, 2UL, 3UL, 16UL, 100UL, 4096UL, 65536UL}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + ", way " +
                         std::to_string(static_cast<int>(way)));
            std::string expected;
            int fd = -1;
            {
                tirvokal::output::Writer writer;
                tirvokal::output::Sink sink;
                fd = open_sink_on_path(writer, sink, capacity, way != Way::thread);
                ASSERT_GE(fd, 0);
                expected = write_at_random(sink, random, 1500);
                if (way == Way::here_then_thread) {
                    ASSERT_EQ(writer.start(fd), 0);
                }
                expected += write_at_random(sink, random, 1500);
                ASSERT_EQ(sink.flush(), 0);
                EXPECT_TRUE(sink.contents().empty());
                ASSERT_EQ(writer.stop(), 0);
            }
            ::close(fd);
            const std::string written = run_test::read_file(path);
            ASSERT_EQ(written.size(), expected.size());
            EXPECT_TRUE(written == expected) << "the bytes differ";
        }
}

// A buffer of `capacity` bytes never gives more space than it has, and a kept
// line that fills it leaves none.
TEST_F(FileSink, SpaceBeyondTheBufferIsRefused) {
    tirvokal::output::Writer writer;
    tirvokal::output::Sink sink;
    const int fd = open_sink_on_path(writer, sink, 8);
    ASSERT_GE(fd, 0);
    EXPECT_NE(sink.reserve(8), nullptr);
    EXPECT_EQ(sink.reserve(9), nullptr);
    char* keep = sink.next;
    sink.append("abcdef");
    EXPECT_EQ(sink.reserve_keeping(keep, 3), nullptr) << "6 kept bytes leave 2";
    EXPECT_EQ(sink.contents(), "abcdef") << "the kept bytes stay";
    EXPECT_NE(sink.reserve_keeping(keep, 2), nullptr);
    EXPECT_EQ(keep, sink.next - 6);
    EXPECT_EQ(sink.flush(), 0);
    EXPECT_EQ(writer.stop(), 0);
    ::close(fd);
    EXPECT_EQ(run_test::read_file(path), "abcdef");
}

// Writes that fail, at once or later: the first errno stays, and no byte
// after it reaches the file.
TEST_F(FileSink, AFailedWriteIsKeptAndStopsTheWriting) {
    struct Row {
        const char* file;
        int flags;
        int error;
    };
    const Row rows[] = {{"/dev/full", O_WRONLY, ENOSPC}, {nullptr, O_RDONLY, EBADF}};
    for (const Row& row : rows) {
        const std::string name = row.file != nullptr ? row.file : path;
        SCOPED_TRACE(name);
        if (row.file == nullptr) {
            run_test::write_file(path, "old");
        } else if (::access(row.file, W_OK) != 0) {
            continue;
        }
        for (const std::size_t capacity : {0UL, 1UL, 64UL}) {
            const int fd = ::open(name.c_str(), row.flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            tirvokal::output::Writer writer;
            ASSERT_EQ(writer.start(fd), 0);
            tirvokal::output::Sink sink;
            ASSERT_EQ(sink.open_file(writer, capacity), 0);
            std::mt19937_64 random(capacity);
            write_at_random(sink, random, 200);
            EXPECT_EQ(sink.flush(), row.error);
            EXPECT_EQ(sink.error(), row.error);
            // Later bytes are dropped, the failure stays.
            write_at_random(sink, random, 200);
            EXPECT_EQ(sink.flush(), row.error);
            EXPECT_EQ(writer.stop(), row.error);
            ::close(fd);
        }
        if (row.file == nullptr) {
            EXPECT_EQ(run_test::read_file(path), "old");
        }
    }
}

// Buffers written through from where they stand, with the sink's own bytes
// between them (more of those than the writer queues at once), reach the
// file in order; each may be filled anew as soon as the call returns, and
// the sink's position counts it.
TEST_F(FileSink, BuffersWrittenThroughReachTheFileInOrder) {
    tirvokal::output::Writer writer;
    tirvokal::output::Sink sink;
    const int fd = open_sink_on_path(writer, sink, 64);
    ASSERT_GE(fd, 0);
    std::string buffer;
    std::string expected;
    for (std::size_t i = 0; i < 3 * tirvokal::output::Writer::queue_capacity; ++i) {
        if (i % 3 == 0) {
            for (std::size_t j = 0; j < tirvokal::output::Writer::queue_capacity + i; ++j) {
                const std::string own = "sink " + std::to_string(i) + " " + std::to_string(j) + ";";
                sink.append(own);
                expected += own;
            }
        }
        buffer = pattern_bytes(1000 + i * 37).substr(i);
        sink.write_through(buffer);
        expected += buffer;
        buffer.assign(buffer.size(), '!');
        EXPECT_EQ(sink.position(), expected.size());
    }
    sink.write_through("");
    EXPECT_EQ(sink.flush(), 0);
    EXPECT_EQ(writer.stop(), 0);
    ::close(fd);
    EXPECT_EQ(run_test::read_file(path), expected);
}

TEST_F(FileSink, AFailedWriteThroughIsKept) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    tirvokal::output::Writer writer;
    ASSERT_EQ(writer.start(fd), 0);
    tirvokal::output::Sink sink;
    ASSERT_EQ(sink.open_file(writer, 64), 0);
    const std::string bytes = pattern_bytes(5000);
    sink.write_through(bytes);
    EXPECT_EQ(sink.error(), ENOSPC);
    // Nothing more reaches the writer, nor changes the failure.
    sink.append(bytes);
    sink.write_through(bytes);
    EXPECT_EQ(sink.error(), ENOSPC);
    EXPECT_EQ(sink.flush(), ENOSPC);
    EXPECT_EQ(writer.stop(), ENOSPC);
    ::close(fd);
}

TEST(MemorySink, GrowsFromNothing) {
    for (const std::size_t capacity : {0UL, 1UL, 4096UL}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        tirvokal::output::Sink sink = tirvokal::output::memory_sink(capacity);
        std::mt19937_64 random(capacity + 3);
        const std::string expected = write_at_random(sink, random, 3000);
        EXPECT_EQ(sink.error(), 0);
        EXPECT_TRUE(sink.contents() == expected);
        sink.clear();
        EXPECT_TRUE(sink.contents().empty());
    }
}

// Running out of memory is a value: the space is refused, the sink reports
// ENOMEM, and writing on drops the bytes without failing.
TEST(MemorySink, MemoryThatCannotBeHadIsAFailureValue) {
    tirvokal::output::Sink sink = tirvokal::output::memory_sink();
    sink.append("kept until the failure");
    EXPECT_EQ(sink.reserve(std::size_t{1} << 62), nullptr);
    EXPECT_EQ(sink.error(), ENOMEM);
    std::mt19937_64 random(9);
    write_at_random(sink, random, 500);
    EXPECT_EQ(sink.error(), ENOMEM);

    tirvokal::output::Sink none;
    EXPECT_EQ(none.open_memory(std::size_t{1} << 62), ENOMEM);
    EXPECT_EQ(none.error(), ENOMEM);
    none.append("dropped");
    EXPECT_TRUE(none.contents().empty());
}

} // namespace
