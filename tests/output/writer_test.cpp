// The writer thread: it starts once on an open file; submitted ranges and
// ranges written on the calling thread reach the file in the order they were
// given; the first failure stays, and nothing is written after it.
#include "output/writer.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class WriterOnFile : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string path = dir / "written";
    int fd = -1;
    tirvokal::output::Writer writer;

    void SetUp() override {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writer.start(fd), 0);
    }
    void TearDown() override {
        writer.stop();
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TEST(Writer, StartsOnceOnAnOpenFileAndStopsWhenNeverStarted) {
    tirvokal::output::Writer never;
    EXPECT_EQ(never.stop(), 0);
    tirvokal::output::Writer writer;
    EXPECT_EQ(writer.start(-1), EINVAL);
    EXPECT_EQ(writer.start(1), 0);
    EXPECT_TRUE(writer.writes_to(1));
    EXPECT_EQ(writer.start(1), EINVAL) << "already running";
    EXPECT_EQ(writer.start_here(1), EINVAL) << "already running";
    EXPECT_EQ(writer.stop(), 0);
    EXPECT_FALSE(writer.writes_to(1));
    tirvokal::output::Writer here;
    EXPECT_EQ(here.start_here(1), 0);
    EXPECT_EQ(here.start_here(1), EINVAL) << "already started";
    EXPECT_EQ(here.start(2), EINVAL) << "the thread takes over the same file only";
    EXPECT_EQ(here.stop(), 0);
}

TEST_F(WriterOnFile, SubmittedAndHereWrittenRangesKeepTheirOrder) {
    // More ranges than the queue holds, so submissions wait for space.
    std::string expected;
    std::string ranges[3 * tirvokal::output::Writer::queue_capacity];
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        ranges[i] = std::string(i * 37 % 500, static_cast<char>('a' + i % 26));
        expected += ranges[i];
        if (i % 5 == 4) {
            ASSERT_EQ(writer.write_here(ranges[i].data(), ranges[i].size()), 0);
        } else {
            writer.submit(ranges[i].data(), ranges[i].size());
        }
    }
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(writer.stop(), 0);
    EXPECT_EQ(run_test::read_file(path), expected);
}

TEST(Writer, TheFirstFailureStaysAndNothingIsWrittenAfterIt) {
    run_test::TempDir dir;
    const std::string path = dir / "read only";
    run_test::write_file(path, "before");
    // A descriptor open for reading only: every write fails with EBADF.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    tirvokal::output::Writer writer;
    ASSERT_EQ(writer.start(fd), 0);
    writer.submit("lost", 4);
    EXPECT_EQ(writer.wait(), EBADF);
    EXPECT_EQ(writer.write_here("lost too", 8), EBADF);
    writer.submit("dropped", 7);
    EXPECT_EQ(writer.stop(), EBADF);
    ::close(fd);
    EXPECT_EQ(run_test::read_file(path), "before");
}

} // namespace
