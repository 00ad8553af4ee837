// The run on several workers: the same bytes and counters as the model for
// any number of workers and any block size, with lines longer than a block
// (rewritten in turn by the reader) between short ones, the reader's blocks
// taken over or copied into the pool, and a failed output reported once,
// with every thread ended.
#include "models.h"
#include "output/output.h"
#include "output/writer.h"
#include "run/run.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>

namespace {

using run_test::visible;

struct Texts {
    std::string search, find, before, after;
};

class Pipeline : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string path = dir / "input";

    // `bytes` as a file, read with blocks of `reader_block` and rewritten
    // with `shape`, against the model's output file.
    ::testing::AssertionResult agrees(std::string_view bytes, const Texts& texts,
                                      tirvokal::run::PipelineShape shape, std::size_t reader_block) {
        run_test::write_file(path, bytes);
        auto opened = tirvokal::input::LineReader::open(path, reader_block);
        if (std::holds_alternative<tirvokal::system::Failure>(opened)) {
            return ::testing::AssertionFailure() << "the open failed";
        }
        const auto job = run_test::made_job(texts.search, texts.find, texts.before, texts.after);
        tirvokal::output::Sink sink = tirvokal::output::memory_sink();
        tirvokal::rewrite::Counters counters;
        const tirvokal::run::RunStop stop = tirvokal::run::rewrite_run(
            std::get<tirvokal::input::LineReader>(opened), *job, counters, sink, shape);
        model::Counters expected_counters;
        const std::string expected =
            model::output_of(bytes, texts.search, texts.find, texts.before, texts.after, expected_counters);
        if (stop.at == tirvokal::run::RunStop::At::none && sink.contents() == expected &&
            run_test::same_counters(counters, expected_counters)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << shape.workers << " workers, blocks of " << shape.block_size << " (reader " << reader_block
               << "), search " << visible(texts.search) << ", find " << visible(texts.find) << " on "
               << described(bytes, run_test::shown_whole) << "\n  stop " << static_cast<int>(stop.at) << " "
               << stop.error << "\n  got      " << described(sink.contents(), run_test::shown_whole) << " "
               << visible(counters) << "\n  expected " << described(expected, run_test::shown_whole) << " "
               << visible(expected_counters);
    }
};

// Lines of 0 to `longest` bytes, mostly the job's own bytes and line ends; the
// last one at times without LF, or with NULs and a CR behind it.
std::string file_of(std::mt19937_64& random, std::size_t lines, std::size_t longest) {
    static constexpr std::string_view alphabet = "ab==  \r\r";
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t length = random() % 8 == 0 ? longest : random() % (longest / 4 + 1);
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        text += '\n';
    }
    switch (random() % 4) {
    case 0:
        text += "a b = a";
        break;
    case 1:
        text += std::string("a =\r\0\0", 6);
        break;
    default:
        break;
    }
    return text;
}

const Texts jobs[] = {
    {"a", "=", "L", "R"},     // one byte each: the fused loop
    {"a", "=", "", "RR"},     // an empty and a wider replacement
    {"ab", "b =", "X", "Y"},  // the general rewriting
    {"a", "a", "B", "A"},     // every occurrence a find itself
    {"", "=", "L", "R"},      // nothing to replace: line ends only
    {"a", "=", "LLLLLL", ""}, // output that grows past what the workers' buffers take: no threads
};

TEST_F(Pipeline, AgreesWithTheModelForAnyWorkersAndBlocks) {
    std::mt19937_64 random(0x7e57'9199);
    for (const Texts& texts : jobs) {
        for (int round = 0; round < 12; ++round) {
            const std::size_t block = std::size_t{16} << (round % 5); // 16 to 256 bytes
            // Lines up to three blocks long: some go the long-line way.
            const std::string bytes = file_of(random, 1 + random() % 200, 3 * block);
            for (const std::size_t workers : {0U, 1U, 3U}) {
                ASSERT_TRUE(agrees(bytes, texts, {workers, block}, block));
            }
            // A reader with larger blocks than the pool: its runs are cut
            // into the pool's blocks and copied.
            ASSERT_TRUE(agrees(bytes, texts, {2, block}, 4 * block));
        }
    }
}

TEST_F(Pipeline, AgreesOnAFileOfOneLine) {
    // Data that ends at once (0x1A) still gives one empty line.
    for (const std::string bytes : {"a", "a = a\n", "\n", "a = a", "\x1a = a\n"}) {
        ASSERT_TRUE(agrees(bytes, {"a", "=", "L", "R"}, {3, 16}, 16));
    }
    ASSERT_TRUE(agrees(std::string(1000, 'a') + "=a\r\n", {"a", "=", "L", "R"}, {3, 16}, 16));
}

// Into a real file: the workers' buffers go to the writer thread as they
// stand, between bytes the reader writes through the sink's own buffers (the
// lines longer than a block); the file must hold them in order.
// The file at `path` rewritten with a = L R by `workers` workers through a
// writer on `fd`, in blocks of 256 bytes: where the run stopped, and the
// flush's and the writer's results.
struct FileRun {
    tirvokal::run::RunStop stop;
    int flushed = -1;
    int stopped = -1;
};
FileRun rewrite_to(const std::string& path, int fd, std::size_t workers) {
    FileRun result;
    auto opened = tirvokal::input::LineReader::open(path, 256);
    EXPECT_TRUE(std::holds_alternative<tirvokal::input::LineReader>(opened));
    if (!std::holds_alternative<tirvokal::input::LineReader>(opened)) {
        return result;
    }
    tirvokal::output::Writer writer;
    EXPECT_EQ(writer.start(fd), 0);
    tirvokal::output::Sink sink;
    EXPECT_EQ(sink.open_file(writer, 512), 0);
    const auto job = run_test::made_job("a", "=", "L", "R");
    tirvokal::rewrite::Counters counters;
    result.stop = tirvokal::run::rewrite_run(std::get<tirvokal::input::LineReader>(opened), *job, counters,
                                             sink, {workers, 256});
    result.flushed = sink.flush();
    result.stopped = writer.stop();
    return result;
}

TEST_F(Pipeline, WritesAFileInOrder) {
    std::mt19937_64 random(0x7e57'9201);
    const std::string bytes = file_of(random, 4000, 300);
    run_test::write_file(path, bytes);
    const std::string out_path = dir / "output";
    for (const std::size_t workers : {1U, 3U}) {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const FileRun result = rewrite_to(path, fd, workers);
        ::close(fd);
        EXPECT_EQ(result.stop.at, tirvokal::run::RunStop::At::none);
        EXPECT_EQ(result.flushed, 0);
        EXPECT_EQ(result.stopped, 0);
        model::Counters expected_counters;
        const std::string expected = model::output_of(bytes, "a", "=", "L", "R", expected_counters);
        EXPECT_TRUE(run_test::read_file(out_path) == expected) << workers << " workers";
    }
}

// The output device is full: the run stops with that, whatever block the
// writes fail at, and every worker is ended when it returns.
TEST_F(Pipeline, StopsAtAFullDevice) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full";
    }
    std::mt19937_64 random(0x7e57'9200);
    const std::string bytes = file_of(random, 3000, 100);
    run_test::write_file(path, bytes);
    for (const std::size_t workers : {0U, 1U, 3U}) {
        const int fd = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        const FileRun result = rewrite_to(path, fd, workers);
        ::close(fd);
        EXPECT_EQ(result.stop.at, tirvokal::run::RunStop::At::output) << workers << " workers";
        EXPECT_EQ(result.stop.error, ENOSPC) << workers << " workers";
    }
}

// Of two failures the run reports the one nearer the start of the file,
// whichever struck first: each pair is asked in both orders.
TEST(FailureOrder, TheFailureNearerTheStartOfTheFileIsReported) {
    using At = tirvokal::run::RunStop::At;
    using tirvokal::run::BlockStop;
    struct Case {
        const char* what;
        BlockStop nearer, further;
    };
    const Case cases[] = {
        {"a write in front of a read", {3, {At::output, ENOSPC}}, {5, {At::input, EIO}}},
        {"a read in front of a write", {2, {At::input, EIO}}, {7, {At::output, ENOSPC}}},
        {"of two writes, the first block's", {1, {At::output, ENOSPC}}, {4, {At::output, EFBIG}}},
        {"of two reads, the first block's", {0, {At::input, EIO}}, {9, {At::input, ENOMEM}}},
        {"in one block, the write: its bytes were read in front",
         {6, {At::output, ENOSPC}},
         {6, {At::input, EIO}}},
        {"any failure over none", {8, {At::input, EIO}}, {0, {}}},
    };
    for (const Case& c : cases) {
        for (const bool nearer_first : {true, false}) {
            const BlockStop got = nearer_first ? tirvokal::run::nearer_start(c.nearer, c.further)
                                               : tirvokal::run::nearer_start(c.further, c.nearer);
            EXPECT_EQ(got.block, c.nearer.block) << c.what << (nearer_first ? "" : ", asked the other way");
            EXPECT_EQ(got.stop.at, c.nearer.stop.at) << c.what;
            EXPECT_EQ(got.stop.error, c.nearer.stop.error) << c.what;
        }
    }
}

// The user's cap only ever lowers the machine's number of workers; one
// thread is the run without workers.
TEST(PipelineShape, TheUsersCapLimitsTheWorkers) {
    const tirvokal::run::PipelineShape machine = tirvokal::run::pipeline_shape();
    EXPECT_EQ(machine.block_size, tirvokal::input::default_block_size);
    EXPECT_EQ(tirvokal::run::pipeline_shape(1).workers, 0U);
    EXPECT_EQ(tirvokal::run::pipeline_shape(2).workers, machine.workers == 0 ? 0U : 2U);
    EXPECT_EQ(tirvokal::run::pipeline_shape(1000).workers, machine.workers);
    EXPECT_NE(machine.workers, 1U) << "one worker would only add a thread";
}

} // namespace
