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
    run::Writer writer;

    void SetUp() override {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(run::start(writer, fd), 0);
    }
    void TearDown() override {
        run::stop(writer);
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TEST(Writer, StartsOnceOnAnOpenFileAndStopsWhenNeverStarted) {
    run::Writer never;
    EXPECT_EQ(run::stop(never), 0);
    run::Writer writer;
    EXPECT_EQ(run::start(writer, -1), EINVAL);
    EXPECT_EQ(run::start(writer, 1), 0);
    EXPECT_TRUE(run::writes_to(writer, 1));
    EXPECT_EQ(run::start(writer, 1), EINVAL) << "already running";
    EXPECT_EQ(run::start_here(writer, 1), EINVAL) << "already running";
    EXPECT_EQ(run::stop(writer), 0);
    EXPECT_FALSE(run::writes_to(writer, 1));
    run::Writer here;
    EXPECT_EQ(run::start_here(here, 1), 0);
    EXPECT_EQ(run::start_here(here, 1), EINVAL) << "already started";
    EXPECT_EQ(run::start(here, 2), EINVAL) << "the thread takes over the same file only";
    EXPECT_EQ(run::stop(here), 0);
}

TEST_F(WriterOnFile, SubmittedAndHereWrittenRangesKeepTheirOrder) {
    // More ranges than the queue holds, so submissions wait for room.
    std::string expected;
    std::string ranges[3 * run::Writer::queue_capacity];
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        ranges[i] = std::string(i * 37 % 500, static_cast<char>('a' + i % 26));
        expected += ranges[i];
        if (i % 5 == 4) {
            ASSERT_EQ(run::write_here(writer, ranges[i].data(), ranges[i].size()), 0);
        } else {
            run::submit(writer, ranges[i].data(), ranges[i].size());
        }
    }
    EXPECT_EQ(run::wait(writer), 0);
    EXPECT_EQ(run::stop(writer), 0);
    EXPECT_EQ(run_test::read_file(path), expected);
}

TEST(Writer, TheFirstFailureStaysAndNothingIsWrittenAfterIt) {
    run_test::TempDir dir;
    const std::string path = dir / "read only";
    run_test::write_file(path, "before");
    // A descriptor open for reading only: every write fails with EBADF.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    run::Writer writer;
    ASSERT_EQ(run::start(writer, fd), 0);
    run::submit(writer, "lost", 4);
    EXPECT_EQ(run::wait(writer), EBADF);
    EXPECT_EQ(run::write_here(writer, "lost too", 8), EBADF);
    run::submit(writer, "dropped", 7);
    EXPECT_EQ(run::stop(writer), EBADF);
    ::close(fd);
    EXPECT_EQ(run_test::read_file(path), "before");
}

} // namespace
