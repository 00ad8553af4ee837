// The line reader: which lines a file's bytes give (the data end at 0x1A, the
// CRs that go with an LF, the last line without LF), whatever the block size
// and whether lines are taken one at a time or in runs; lines longer than the
// block; which files cannot be opened; and files that grow or shrink between
// the open and the reads.
#include "input/input.h"
#include "models.h"
#include "reading.h"
#include "run/run.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace std::string_literals;
using run_test::append_file;
using run_test::read_file;
using run_test::visible;
using run_test::write_file;

constexpr std::size_t block_sizes[] = {16, 17, 64, 511, 512, 4096, tirvokal::input::default_block_size};

// Lines one at a time; in runs.
enum class Way { one_line, runs };
constexpr Way ways[] = {Way::one_line, Way::runs};

const char* name_of(Way way) {
    return way == Way::one_line ? "line by line" : "next_lines + take_line";
}

struct Read {
    std::vector<std::string> lines;
    bool failed = false;
    int error = 0;
};

// The byte the reader watches in long lines when lines are taken in runs: the
// files here have it inside lines and in their line ends.
constexpr char watched = '\r';

// Every line the reader still gives, taken one at a time through `one_by_one`
// or in runs. A reader that never ends is cut off after `most` lines, which is
// more than its file can hold.
Read read_lines(tirvokal::input::LineReader& reader, reading::LineByLine& one_by_one, Way way,
                std::size_t most) {
    Read read;
    if (way == Way::one_line) {
        while (read.lines.size() <= most) {
            const reading::LineResult got = one_by_one.next();
            if (got.status == reading::LineStatus::failed) {
                read.failed = true;
                read.error = got.error;
                return read;
            }
            if (got.status == reading::LineStatus::end) {
                // Once at its end, the reader stays there.
                EXPECT_EQ(one_by_one.next().status, reading::LineStatus::end);
                return read;
            }
            read.lines.emplace_back(got.line);
        }
    } else {
        reader.watch_byte(watched);
        while (read.lines.size() <= most) {
            const tirvokal::input::ReadResult got = reader.next_lines();
            if (got.status == tirvokal::input::ReadStatus::failed) {
                read.failed = true;
                read.error = got.error;
                return read;
            }
            if (got.status == tirvokal::input::ReadStatus::end) {
                EXPECT_EQ(reader.next_lines().status, tirvokal::input::ReadStatus::end);
                return read;
            }
            if (got.status == tirvokal::input::ReadStatus::long_line) {
                const reading::LongLineBytes long_line = reading::read_long_line(reader, got.long_line);
                EXPECT_EQ(long_line.error, 0);
                // No watched byte at or behind watched_end; the last one
                // right in front of it, unless it stood in the line end.
                const std::size_t last = long_line.bytes.rfind(watched);
                const auto tight = static_cast<std::int64_t>(last == std::string::npos ? 0 : last + 1);
                EXPECT_TRUE(got.long_line.watched_end == tight ||
                            got.long_line.watched_end == got.long_line.length)
                    << visible(long_line.bytes) << ": watched_end " << got.long_line.watched_end;
                read.lines.push_back(long_line.bytes);
                continue;
            }
            tirvokal::input::Lines lines = got.lines;
            if (lines.unterminated) {
                // The data's last line, which had no LF: a run of its own.
                EXPECT_EQ(lines.raw.find('\n'), std::string_view::npos) << visible(lines.raw);
                read.lines.emplace_back(tirvokal::input::take_line(lines));
                continue;
            }
            // A terminated run is one or more whole lines.
            EXPECT_FALSE(lines.raw.empty());
            if (lines.raw.empty() || lines.raw.back() != '\n') {
                ADD_FAILURE() << "a run that does not end with LF: " << visible(lines.raw);
                return read;
            }
            while (!lines.raw.empty()) {
                read.lines.emplace_back(tirvokal::input::take_line(lines));
            }
        }
    }
    ADD_FAILURE() << "the reader gave more than " << most << " lines";
    return read;
}

Read read_lines(tirvokal::input::LineReader& reader, Way way, std::size_t most) {
    reading::LineByLine one_by_one(reader);
    return read_lines(reader, one_by_one, way, most);
}

class Reader : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string path = dir / "input";

    tirvokal::input::LineReader open_reader(std::size_t block_size) {
        auto opened = tirvokal::input::LineReader::open(path, block_size);
        if (const auto* failure = std::get_if<tirvokal::system::Failure>(&opened)) {
            ADD_FAILURE() << "the open failed: " << std::strerror(failure->error);
            return {};
        }
        return std::move(std::get<tirvokal::input::LineReader>(opened));
    }

    // Reads `path` through a fresh reader.
    Read read_back(std::size_t block_size, Way way, std::size_t most) {
        tirvokal::input::LineReader reader = open_reader(block_size);
        return read_lines(reader, way, most);
    }

    // The lines of `bytes` written to the file, for every block size and both
    // ways of taking lines.
    void expect_lines(const std::string& bytes, const std::vector<std::string>& expected) {
        write_file(path, bytes);
        for (const std::size_t block_size : block_sizes) {
            for (const Way way : ways) {
                const Read read = read_back(block_size, way, bytes.size() + 2);
                EXPECT_FALSE(read.failed) << std::strerror(read.error);
                EXPECT_EQ(read.lines, expected)
                    << "file " << described(bytes, run_test::shown_whole) << ", block " << block_size << ", "
                    << name_of(way) << "\n  read     " << visible(read.lines) << "\n  expected "
                    << visible(expected);
            }
        }
    }
};

struct LinesCase {
    std::string bytes;
    std::vector<std::string> lines;
};

std::string xs(std::size_t count) {
    return std::string(count, 'x');
}

TEST_F(Reader, GivesTheLinesOfTheByteRules) {
    const LinesCase cases[] = {
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r", {"a"}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a"}},
        {"a\r\r\r\n", {"a\r"}},
        {"a\n\r", {"a", ""}},
        {"a\n\x1a"
         "b\n",
         {"a"}},
        {"a\x1a"
         "b",
         {"a"}},
        {"\x1a"
         "a\n",
         {""}},
        {"a\0b\n"s, {"a\0b"s}},
        {"a\n\0\0"s, {"a", ""}},
        {"\xef\xbb\xbf"
         "a\n",
         {"\xef\xbb\xbf"
          "a"}},
        // Around the data end and the last line.
        {"\x1a", {""}},
        {"\x1a\n\n", {""}},
        {"\r", {""}},
        {"\0"s, {""}},
        {"\r\0\0"s, {""}},
        {"a\r\r", {"a\r"}},
        {"a\0\r"s, {"a\0"s}},
        {"a\r\0"s, {"a"}},
        {"a\r\x1a", {"a"}},
        {"a\0\x1a"s, {"a"}},
        {"a\n\x1a", {"a"}},
        {"a\r\n\x1a", {"a"}},
        {"a\nb\r\x1a\n", {"a", "b"}},
        // CRs and NULs inside lines, and runs of line ends.
        {"\n\n", {"", ""}},
        {"\r\r\n", {""}},
        {"\r\r\r\n", {"\r"}},
        {"a\r\r\r\r\n", {"a\r\r"}},
        {"a\rb\rc", {"a\rb\rc"}},
        {"\ra\n", {"\ra"}},
        {"a\0\0b\0\n"s, {"a\0\0b\0"s}},
        {"a\0\r\n"s, {"a\0"s}},
        {"a\r\0\n"s, {"a\r\0"s}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\x80\xff\xfe\n\x7f", {"\x80\xff\xfe", "\x7f"}},
        // Long lines are cut by the same rules as short ones.
        {xs(510) + "\ry\n", {xs(510) + "\ry"}},
        {xs(510) + "\0y\n"s, {xs(510) + "\0y"s}},
        {xs(510) + "\r\r\n", {xs(510)}},
        {xs(511) + "\n", {xs(511)}},
        {xs(511) + "\ry\n", {xs(511) + "\ry"}},
        {xs(511) + "\0\0y\n"s, {xs(511) + "\0\0y"s}},
        {xs(509) + "\r\0\0y\r\n"s, {xs(509) + "\r\0\0y"s}},
        {xs(600) + "\n", {xs(600)}},
    };
    for (const LinesCase& row : cases) {
        expect_lines(row.bytes, row.lines);
        // Reading leaves the file as it was.
        EXPECT_EQ(read_file(path), row.bytes);
    }
}

// Lines around the lengths where a block or a chunk might end, with CRs and
// NULs close to their ends.
TEST_F(Reader, LongLinesComeWholeWhateverTheBlock) {
    const std::size_t lengths[] = {510, 511, 512, 513, 8191, 8192, 8193, 70000};
    const std::string endings[] = {"\n", "\r\n",  "\r\r\n", "\r\r\r\n", "",
                                   "\r", "\0\0"s, "\r\0"s,  "\0\r"s,    "\r\0\0\0"s};
    for (const std::size_t length : lengths) {
        for (int inner = 0; inner < 4; ++inner) {
            std::string line = xs(length);
            // None; a CR, a NUL, a CR NUL pair just in front of the end.
            if (inner == 1) {
                line[length - 2] = '\r';
            } else if (inner == 2) {
                line[length - 2] = '\0';
            } else if (inner == 3) {
                line[length - 3] = '\r';
                line[length - 2] = '\0';
            }
            for (const std::string& ending : endings) {
                // The long line alone, and behind a short one and in front of another.
                const std::string files[] = {line + ending, "a\n" + line + ending,
                                             line + ending +
                                                 (ending.find('\n') == std::string::npos ? "" : "b")};
                for (const std::string& bytes : files) {
                    expect_lines(bytes, model::lines_of(bytes));
                    if (HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Where a long line's last watched byte stands, as its scan saw it.
TEST_F(Reader, LongLinesTellWhereTheirLastWatchedByteIs) {
    struct Case {
        std::string bytes;
        bool watching;
        std::int64_t watched_end;
    };
    const Case cases[] = {
        {xs(100) + "\n", true, 0},
        {"=" + xs(100) + "\n", true, 1},                 // in the first block
        {xs(50) + "=" + xs(49) + "=" + "\n", true, 101}, // in the block with the LF
        {xs(100) + "=\r\n", true, 101},
        {xs(100) + "\n=\n", true, 0}, // the next line's
        {xs(100) + "=", true, 101},   // the data's last line
        {xs(100) + "=\0\0"s, true, 101},
        {xs(100) + "\n", false, 100}, // nothing watched
        {"=" + xs(100) + "\n", false, 101},
    };
    for (const Case& row : cases) {
        write_file(path, row.bytes);
        tirvokal::input::LineReader reader = open_reader(16);
        if (row.watching) {
            reader.watch_byte('=');
        }
        const tirvokal::input::ReadResult got = reader.next_lines();
        ASSERT_EQ(got.status, tirvokal::input::ReadStatus::long_line) << visible(row.bytes);
        EXPECT_EQ(got.long_line.watched_end, row.watched_end) << visible(row.bytes);
    }
    // Watched bytes in the line end are not the line's: the end is at most
    // the line's length.
    write_file(path, xs(100) + "\r\r\n");
    tirvokal::input::LineReader reader = open_reader(16);
    reader.watch_byte('\r');
    const tirvokal::input::ReadResult got = reader.next_lines();
    ASSERT_EQ(got.status, tirvokal::input::ReadStatus::long_line);
    EXPECT_EQ(got.long_line.length, 100);
    EXPECT_EQ(got.long_line.watched_end, 100);
}

TEST_F(Reader, AgreesWithTheModelOnRandomFiles) {
    std::mt19937_64 random(20240611);
    const std::string common = "aaabbb\r\r\n\n\0\xff"s;
    for (int file = 0; file < 20000; ++file) {
        // A data end in some files, early or late.
        const double end_chance = file % 3 == 0 ? 0.0 : (file % 3 == 1 ? 0.01 : 0.08);
        const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 200)(random);
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            if (std::uniform_real_distribution<double>(0, 1)(random) < end_chance) {
                bytes.push_back('\x1a');
            } else {
                bytes.push_back(common[random() % common.size()]);
            }
        }
        const std::size_t block_size = std::uniform_int_distribution<std::size_t>(16, 40)(random);
        const Way way = ways[static_cast<std::size_t>(file) % std::size(ways)];
        write_file(path, bytes);
        const Read read = read_back(block_size, way, bytes.size() + 2);
        const std::vector<std::string> expected = model::lines_of(bytes);
        ASSERT_FALSE(read.failed) << std::strerror(read.error);
        ASSERT_EQ(read.lines, expected)
            << "file " << visible(bytes) << ", block " << block_size << ", " << name_of(way)
            << "\n  read     " << visible(read.lines) << "\n  expected " << visible(expected);
    }
}

// Turned away at the open, without touching the name.
TEST_F(Reader, OpenFailsForWhatIsNoInput) {
    write_file(dir / "empty", "");
    ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0755), 0);
    struct Case {
        std::string name;
        int error; // 0: any
    };
    const Case cases[] = {
        {dir / "missing", ENOENT},       {"", ENOENT},
        {dir / "directory", EISDIR},     {dir / "empty", 0},
        {dir / "missing/below", ENOENT}, {dir / "empty/below", ENOTDIR},
    };
    for (const Case& row : cases) {
        auto opened = tirvokal::input::LineReader::open(row.name);
        const auto* failure = std::get_if<tirvokal::system::Failure>(&opened);
        ASSERT_NE(failure, nullptr) << visible(row.name) << " was opened";
        EXPECT_NE(failure->error, 0) << visible(row.name);
        if (row.error != 0) {
            EXPECT_EQ(failure->error, row.error)
                << visible(row.name) << ": " << std::strerror(failure->error);
        }
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"directory", "empty"}));
    EXPECT_EQ(run_test::lstat_of(dir / "empty").st_size, 0);
}

// A pipe on the other side of `/dev/fd/N`, fed `bytes` by a thread of its own
// and closed behind them; a reader that stops early ends the feeding.
class FedPipe {
public:
    explicit FedPipe(std::string bytes) : bytes_(std::move(bytes)) {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0) << std::strerror(errno);
        writer_ = std::thread([this] {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < bytes_.size()) {
                const ssize_t written = ::write(fds_[1], bytes_.data() + done, bytes_.size() - done);
                if (written <= 0 && errno != EINTR) {
                    break;
                }
                done += written > 0 ? static_cast<std::size_t>(written) : 0;
            }
            ::close(fds_[1]);
        });
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;
    ~FedPipe() {
        close_reading_end();
        writer_.join();
    }
    std::string name() const { return "/dev/fd/" + std::to_string(fds_[0]); }
    // Once the reader has its own descriptor, the writer must see it alone.
    void close_reading_end() {
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            fds_[0] = -1;
        }
    }

private:
    std::string bytes_;
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

// A pipe has no size: it is read to its end, and its lines longer than the
// block are read again from where the reader keeps them, for every block
// size and way of taking lines.
TEST_F(Reader, APipeGivesTheLinesAFileGives) {
    const std::string files[] = {
        "a\r\nb\n\x1a"
        "c\n",
        "a\rb\nc\0\0"s,
        "\n\n",
        xs(70000) + "\r\n" + xs(600) + "\r\r\r\n" + xs(5000) + "\r\0"s,
        "a\n" + xs(9000) + "\n" + xs(9000) + "\x1a" + xs(100),
    };
    for (const std::string& bytes : files) {
        for (const std::size_t block_size : block_sizes) {
            for (const Way way : ways) {
                FedPipe pipe(bytes);
                auto opened = tirvokal::input::LineReader::open(pipe.name(), block_size);
                pipe.close_reading_end();
                ASSERT_TRUE(std::holds_alternative<tirvokal::input::LineReader>(opened));
                tirvokal::input::LineReader& reader = std::get<tirvokal::input::LineReader>(opened);
                EXPECT_FALSE(reader.has_size());
                ASSERT_EQ(reader.await_data(), 0);
                const Read read = read_lines(reader, way, bytes.size() + 2);
                EXPECT_FALSE(read.failed) << std::strerror(read.error);
                EXPECT_EQ(read.lines, model::lines_of(bytes))
                    << "pipe " << described(bytes, run_test::shown_whole) << ", block " << block_size << ", "
                    << name_of(way);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    EXPECT_TRUE(dir.names().empty()) << "the scratch file has a name";
}

// An end before the first byte is an empty input, as a file of 0 bytes is.
TEST_F(Reader, APipeOrDeviceThatEndsAtOnceIsEmpty) {
    FedPipe pipe("");
    for (const std::string& name : {pipe.name(), std::string("/dev/null")}) {
        auto opened = tirvokal::input::LineReader::open(name);
        ASSERT_TRUE(std::holds_alternative<tirvokal::input::LineReader>(opened)) << name;
        tirvokal::input::LineReader& reader = std::get<tirvokal::input::LineReader>(opened);
        EXPECT_EQ(reader.await_data(), ENODATA) << name;
    }
}

TEST_F(Reader, SmallestInputsGiveALine) {
    // One byte is enough to be read; data that is empty gives one empty line.
    const LinesCase cases[] = {{"x", {"x"}}, {"\x1a", {""}}, {"\r\n", {""}}, {"\0"s, {""}}};
    for (const LinesCase& row : cases) {
        expect_lines(row.bytes, row.lines);
    }
}

struct GrowCase {
    std::string at_open;
    std::string appended;
    std::vector<std::string> lines;
};

std::string numbered_lines(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    return bytes;
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    return lines;
}

template <class... More> std::vector<std::string> joined(std::vector<std::string> lines, More... more) {
    (lines.push_back(more), ...);
    return lines;
}

// Only the line that holds the last byte present at the open is completed by
// what is appended later; nothing behind it is read.
TEST_F(Reader, AGrowingFileIsReadToTheLineOfItsLastByteAtOpen) {
    const GrowCase cases[] = {
        {"ab\ncd", "ef\ngh\n", {"ab", "cdef"}},
        {"ab\n", "cd\n", {"ab"}},
        {"ab\ncd\n", "ef\ngh", {"ab", "cd"}},
        {"ab", "\n", {"ab"}},
        {"ab\r", "\ncd\n", {"ab"}},
        {"ab\r", "\r\ncd\n", {"ab"}},
        {"ab\r", "x\ncd\n", {"ab\rx"}},
        {"ab\ncd",
         "\x1a"
         "ef\n",
         {"ab", "cd"}},
        {"ab\ncd",
         "e\x1a"
         "f\n",
         {"ab", "cde"}},
        {"ab\ncd", "ef", {"ab", "cdef"}},
        {"ab\ncd", "ef\0\0"s, {"ab", "cdef"}},
        {"ab\ncd\0"s, "ef\n", {"ab", "cd\0ef"s}},
        {"ab\ncd", "ef\r", {"ab", "cdef"}},
        {"\x1a", "ab\n", {""}},
        {"a\x1a", "b\nc\n", {"a"}},
        {xs(100), "yz\nnext\n", {xs(100) + "yz"}},
        {"a\n" + xs(100), xs(100) + "\nnext\n", {"a", xs(200)}},
        // Longer than the block that a file this small is given.
        {"a\n" + xs(100),
         xs(tirvokal::input::small_input_slack + 100) + "\nnext\n",
         {"a", xs(tirvokal::input::small_input_slack + 200)}},
        {numbered_lines(10) + "tail", "more\nlater\n", joined(numbered(10), "tailmore")},
        {numbered_lines(10), "later\n", numbered(10)},
    };
    for (const GrowCase& row : cases) {
        for (const std::size_t block_size :
             {std::size_t{16}, std::size_t{17}, std::size_t{64}, tirvokal::input::default_block_size}) {
            for (const Way way : ways) {
                // The bytes are appended before the first read, or after the
                // first line was taken where the open found a whole one.
                for (const bool read_first : {false, true}) {
                    const std::size_t data_end = row.at_open.find('\x1a');
                    if (read_first && row.at_open.substr(0, data_end).find('\n') == std::string::npos) {
                        continue;
                    }
                    SCOPED_TRACE("at open " + visible(row.at_open) + ", appended " + visible(row.appended) +
                                 ", block " + std::to_string(block_size) + ", " + name_of(way) +
                                 (read_first ? ", first line read before" : ""));
                    write_file(path, row.at_open);
                    tirvokal::input::LineReader reader = open_reader(block_size);
                    reading::LineByLine one_by_one(reader);
                    std::vector<std::string> lines;
                    if (read_first) {
                        const reading::LineResult first = one_by_one.next();
                        ASSERT_EQ(first.status, reading::LineStatus::line);
                        lines.emplace_back(first.line);
                    }
                    append_file(path, row.appended);
                    const std::size_t most = row.at_open.size() + row.appended.size() + 2;
                    const Read rest = read_lines(reader, one_by_one, read_first ? Way::one_line : way, most);
                    EXPECT_FALSE(rest.failed);
                    lines.insert(lines.end(), rest.lines.begin(), rest.lines.end());
                    EXPECT_EQ(lines, row.lines) << visible(lines);
                }
            }
        }
    }
}

// The data simply ends where the file now ends.
TEST_F(Reader, AShrunkFileEndsWhereItNowEnds) {
    const std::string content = numbered_lines(8) + "last";
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{7},
                                   std::size_t{20}, content.size() - 1}) {
        for (const std::size_t block_size : {std::size_t{16}, tirvokal::input::default_block_size}) {
            for (const Way way : ways) {
                SCOPED_TRACE("cut to " + std::to_string(size) + ", block " + std::to_string(block_size) +
                             ", " + name_of(way));
                write_file(path, content);
                tirvokal::input::LineReader reader = open_reader(block_size);
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
                const Read read = read_lines(reader, way, content.size() + 2);
                EXPECT_FALSE(read.failed);
                EXPECT_EQ(read.lines, model::lines_of(content.substr(0, size))) << visible(read.lines);
            }
        }
    }
    // Cut while being read, behind what the block already holds.
    write_file(path, content);
    tirvokal::input::LineReader reader = open_reader(16);
    reading::LineByLine one_by_one(reader);
    const reading::LineResult first = one_by_one.next();
    ASSERT_EQ(first.status, reading::LineStatus::line);
    EXPECT_EQ(first.line, "line 0");
    ASSERT_EQ(::truncate(path.c_str(), 30), 0);
    std::vector<std::string> lines{std::string(first.line)};
    const Read rest = read_lines(reader, one_by_one, Way::one_line, content.size());
    EXPECT_FALSE(rest.failed);
    lines.insert(lines.end(), rest.lines.begin(), rest.lines.end());
    EXPECT_EQ(lines, model::lines_of(content.substr(0, 30))) << visible(lines);
}

// After read_whole the file is no longer needed: what happens to it then does
// not change the lines.
TEST_F(Reader, ReadWholeKeepsEveryLine) {
    std::string large;
    for (int i = 0; i < 3000; ++i) {
        large += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\r\n" : "\r\n");
    }
    const std::string contents[] = {"a", "a\r\nb\r\n",
                                    "ab\ncd\x1a"
                                    "ef\n",
                                    large, large + xs(70000) + "\r"};
    for (const std::string& content : contents) {
        for (const std::size_t block_size :
             {std::size_t{16}, std::size_t{64}, tirvokal::input::default_block_size}) {
            for (const Way way : ways) {
                SCOPED_TRACE("file " + described(content, run_test::shown_whole) + ", block " +
                             std::to_string(block_size) + ", " + name_of(way));
                write_file(path, content);
                tirvokal::input::LineReader reader = open_reader(block_size);
                ASSERT_EQ(reader.read_whole(), 0);
                // The file is cut and rewritten, as the output does to it.
                write_file(path, "other\ncontent\n");
                const Read read = read_lines(reader, way, content.size() + 2);
                EXPECT_FALSE(read.failed);
                EXPECT_EQ(read.lines, model::lines_of(content));
            }
        }
    }
    // A file that grew after the open still ends at the line of its last byte.
    write_file(path, "ab\ncd");
    tirvokal::input::LineReader reader = open_reader(16);
    append_file(path, "ef\ngh\n");
    ASSERT_EQ(reader.read_whole(), 0);
    EXPECT_EQ(read_lines(reader, Way::runs, 10).lines, (std::vector<std::string>{"ab", "cdef"}));
}

// A file split into ranges at any offsets: the ranges' lines, joined up to
// and including the first whose data ended at a 0x1A, are the whole file's,
// whatever the block (a range's last line long; the reads of a range that
// stop right in front of the 0x1A its neighbour starts with).
TEST_F(Reader, RangesJoinedAreTheWholeFile) {
    const std::string contents[] = {"a x = x",
                                    "a\nb\r\r\nc\n",
                                    "ab\nx\x1ax\nmore\n",
                                    "a\n\x1a"
                                    "b\n",
                                    "\x1a"
                                    "a\n",
                                    "\n\n\n",
                                    "x\0\r\ny\r\0\n"s,
                                    xs(15) + "\n\x1a"
                                             "z\n",
                                    xs(20) + "\r\r\n" + xs(3)};
    for (const std::string& content : contents) {
        write_file(path, content);
        const auto size = static_cast<std::int64_t>(content.size());
        for (const std::size_t block_size :
             {std::size_t{16}, std::size_t{64}, tirvokal::input::default_block_size}) {
            const std::vector<std::string> whole = read_back(block_size, Way::runs, content.size() + 2).lines;
            for (std::int64_t first = 0; first <= size; ++first) {
                for (std::int64_t second = first; second <= size; ++second) {
                    const std::int64_t edges[] = {0, first, second, size};
                    const Way way = ways[(first + second) % 2];
                    std::vector<std::string> joined;
                    for (std::size_t i = 0; i + 1 < std::size(edges); ++i) {
                        auto opened = tirvokal::input::LineReader::open_range(path, edges[i], edges[i + 1],
                                                                              size, block_size);
                        ASSERT_TRUE(std::holds_alternative<tirvokal::input::LineReader>(opened));
                        auto& reader = std::get<tirvokal::input::LineReader>(opened);
                        const Read read = read_lines(reader, way, content.size() + 2);
                        EXPECT_FALSE(read.failed);
                        joined.insert(joined.end(), read.lines.begin(), read.lines.end());
                        if (reader.ended_at_mark()) {
                            break;
                        }
                    }
                    EXPECT_EQ(joined, whole)
                        << "file " << described(content, run_test::shown_whole) << ", block " << block_size
                        << ", cut at " << first << " and " << second << ", " << name_of(way);
                }
            }
        }
    }
}

TEST_F(Reader, ARangeIsRefusedWhereItCannotBeTaken) {
    write_file(path, "a\nb\n");
    write_file(dir / "utf16", "\xff\xfe"
                              "a\0\n\0"s);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::int64_t begin, end, size;
        int error;
    } rows[] = {
        {path, -1, 2, 4, EINVAL},        {path, 3, 2, 4, EINVAL},           {path, 0, 2, -1, EINVAL},
        {dir / "fifo", 0, 2, 4, ESPIPE}, {dir / "utf16", 0, 2, 6, ENOTSUP}, {dir / "none", 0, 2, 4, ENOENT},
    };
    for (const auto& row : rows) {
        auto opened = tirvokal::input::LineReader::open_range(row.file, row.begin, row.end, row.size);
        const auto* failure = std::get_if<tirvokal::system::Failure>(&opened);
        ASSERT_NE(failure, nullptr) << row.file << " " << row.begin << " " << row.end << " " << row.size;
        EXPECT_EQ(failure->error, row.error) << row.file << " " << row.begin << " " << row.end;
    }
}

} // namespace
