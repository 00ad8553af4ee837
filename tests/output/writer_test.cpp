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
        ASSERT_EQ(tirvokal::output::start(writer, fd), 0);
    }
    void TearDown() override {
        tirvokal::output::stop(writer);
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TEST(Writer, StartsOnceOnAnOpenFileAndStopsWhenNeverStarted) {
    tirvokal::output::Writer never;
    EXPECT_EQ(tirvokal::output::stop(never), 0);
    tirvokal::output::Writer writer;
    EXPECT_EQ(tirvokal::output::start(writer, -1), EINVAL);
    EXPECT_EQ(tirvokal::output::start(writer, 1), 0);
    EXPECT_TRUE(tirvokal::output::writes_to(writer, 1));
    EXPECT_EQ(tirvokal::output::start(writer, 1), EINVAL) << "already running";
    EXPECT_EQ(tirvokal::output::start_here(writer, 1), EINVAL) << "already running";
    EXPECT_EQ(tirvokal::output::stop(writer), 0);
    EXPECT_FALSE(tirvokal::output::writes_to(writer, 1));
    tirvokal::output::Writer here;
    EXPECT_EQ(tirvokal::output::start_here(here, 1), 0);
    EXPECT_EQ(tirvokal::output::start_here(here, 1), EINVAL) << "already started";
    EXPECT_EQ(tirvokal::output::start(here, 2), EINVAL) << "the thread takes over the same file only";
    EXPECT_EQ(tirvokal::output::stop(here), 0);
}

TEST_F(WriterOnFile, SubmittedAndHereWrittenRangesKeepTheirOrder) {
    // More ranges than the queue holds, so submissions wait for space.
    std::string expected;
    std::string ranges[3 * tirvokal::output::Writer::queue_capacity];
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        ranges[i] = std::string(i * 37 % 500, static_cast<char>('a' + i % 26));
        expected += ranges[i];
        if (i % 5 == 4) {
            ASSERT_EQ(tirvokal::output::write_here(writer, ranges[i].data(), ranges[i].size()), 0);
        } else {
            tirvokal::output::submit(writer, ranges[i].data(), ranges[i].size());
        }
    }
    EXPECT_EQ(tirvokal::output::wait(writer), 0);
    EXPECT_EQ(tirvokal::output::stop(writer), 0);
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
    ASSERT_EQ(tirvokal::output::start(writer, fd), 0);
    tirvokal::output::submit(writer, "lost", 4);
    EXPECT_EQ(tirvokal::output::wait(writer), EBADF);
    EXPECT_EQ(tirvokal::output::write_here(writer, "lost too", 8), EBADF);
    tirvokal::output::submit(writer, "dropped", 7);
    EXPECT_EQ(tirvokal::output::stop(writer), EBADF);
    ::close(fd);
    EXPECT_EQ(run_test::read_file(path), "before");
}

} // namespace
