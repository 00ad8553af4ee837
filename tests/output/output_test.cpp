// The output file: its bytes reach the target only at commit and replace what
// was there (never appended), with no temporary file left behind; an existing
// file keeps its permission bits, a new one gets those of the umask; symbolic
// links are followed and stay links, hard links elsewhere keep the old file;
// devices are written as they are and never removed; write failures surface
// and leave the old target; a tiny buffer still passes every byte in order;
// and an input that is the target itself is read as it was.
#include "models.h"
#include "output/output.h"
#include "run/run.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace std::string_literals;
using run_test::read_file;
using run_test::visible;
using run_test::write_file;
using Names = std::vector<std::string>;

// Sets the umask for a scope. The umask belongs to the whole process, so the old one, which
// ::umask returns as it sets the new one, has to come back even when an assertion leaves the scope
// early. A copy would restore it a second time, hence no copying.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

// Works in `path` until the end of the scope.
class WorkingDirectory {
public:
    // The old directory is held as an open descriptor rather than as a path, so fchdir in the
    // destructor finds it again without resolving any name from the new place.
    explicit WorkingDirectory(const std::string& path)
        : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(previous_, 0);
        EXPECT_EQ(::chdir(path.c_str()), 0) << std::strerror(errno);
    }
    ~WorkingDirectory() {
        EXPECT_EQ(::fchdir(previous_), 0);
        ::close(previous_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    int previous_;
};

// What the link itself holds, unresolved. readlink writes no terminating NUL, so the string is
// built from the count it returns; a failure, such as a name that is no link, gives an empty
// string.
std::string read_link(const std::string& path) {
    char buffer[4096];
    const ssize_t got = ::readlink(path.c_str(), buffer, sizeof buffer);
    return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
}

// Bytes that show where they came from. With i * 7 alone the pattern would repeat every 256 bytes,
// and two swapped buffers of such a size would look the same; i / 251 shifts it, so that byte 0 is
// 0 but byte 256 is (1792 + 1) & 0xff = 1.
std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

// The four texts of a job in the order made_job and the model take them. The tests fill it by
// position, so a change of order here changes what they ask for without an error from the
// compiler.
struct Texts {
    std::string search, find, before, after;
};

// Gives each test its own temporary directory and the target's path in it. `target` is built from
// `dir` and so has to be declared after it.
class OutputFile : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string target = dir / "tirvokal.out";

    // Failure comes back as a value in the variant, so a test has to ask which of the two it holds
    // before it takes the output.
    std::variant<tirvokal::output::Output, tirvokal::system::Failure>
    create(std::size_t buffer_size = tirvokal::output::default_output_buffer_size) {
        return tirvokal::output::Output::create(target, buffer_size);
    }

    // Writes `bytes` to the target and commits.
    void write_through(std::string_view bytes,
                       std::size_t buffer_size = tirvokal::output::default_output_buffer_size) {
        auto created = create(buffer_size);
        // An ASSERT here leaves only this helper, not the test that called it. The test goes on
        // and its own checks of the file run all the same.
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created))
            << std::strerror(std::get<tirvokal::system::Failure>(created).error);
        tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
        output.sink().append(bytes);
        ASSERT_EQ(output.commit(), 0);
    }

    // `input` read in blocks of `block_size` and rewritten by `job` into the
    // target through buffers of `buffer_size`, as the driver does it: an
    // input that is the target is read whole before the output is cut, and
    // closed before the commit; the output begun (with its writer's thread
    // where it is large) where `begin` says. The file and the counts against
    // the model's.
    ::testing::AssertionResult rewrites_as_the_model(const std::string& input, std::string_view bytes,
                                                     std::size_t block_size, std::size_t buffer_size,
                                                     bool begin, const Texts& job) {
        auto opened = tirvokal::input::LineReader::open(input, block_size);
        auto created = create(buffer_size);
        // Both are opened before anything is read or written, because the next step has to compare
        // the open input with the output's target.
        if (!std::holds_alternative<tirvokal::input::LineReader>(opened) ||
            !std::holds_alternative<tirvokal::output::Output>(created)) {
            return ::testing::AssertionFailure() << "the input or the output could not be opened";
        }
        tirvokal::input::LineReader& reader = std::get<tirvokal::input::LineReader>(opened);
        tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
        if (output.overwrites(reader.input_file()) && reader.read_whole() != 0) {
            return ::testing::AssertionFailure() << "the input could not be read whole";
        }
        if (begin && output.begin() != 0) {
            return ::testing::AssertionFailure() << "the output could not begin";
        }
        const auto made = run_test::made_job(job.search, job.find, job.before, job.after);
        tirvokal::rewrite::Worker worker = run_test::made_worker(*made);
        tirvokal::rewrite::Counters counters;
        // The value returned here is taken as the reading's error. An error of writing stays in
        // the sink and comes out at the commit below, so both have to be checked.
        if (tirvokal::run::rewrite_file(reader, worker, counters, output.sink()) != 0) {
            return ::testing::AssertionFailure() << "the input could not be read";
        }
        // Moving an empty reader in lets go of the old one and its file. `reader` is a reference
        // into `opened`, which would otherwise keep the input open until the end of the function.
        reader = tirvokal::input::LineReader();
        if (const int error = output.commit(); error != 0) {
            return ::testing::AssertionFailure() << "the commit failed: " << std::strerror(error);
        }
        model::Counters expected_counters;
        // The model fills `expected_counters` as it makes the bytes, so this call has to come
        // before the counters are compared.
        const std::string expected =
            model::output_of(bytes, job.search, job.find, job.before, job.after, expected_counters);
        const std::string written = read_file(target);
        if (written != expected) {
            return ::testing::AssertionFailure() << written.size() << " bytes written, " << expected.size()
                                                 << " expected: the bytes differ";
        }
        if (!run_test::same_counters(counters, expected_counters)) {
            return ::testing::AssertionFailure()
                   << visible(counters) << " against " << visible(expected_counters);
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult fails_with(int error) {
        // Looks at create alone: a name that can't be used has to be refused there, before any
        // byte is taken, and not at the commit.
        auto created = create();
        if (const auto* failure = std::get_if<tirvokal::system::Failure>(&created)) {
            if (failure->error == error) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure()
                   << "failed with " << std::strerror(failure->error) << ", not " << std::strerror(error);
        }
        return ::testing::AssertionFailure() << "created, instead of failing with " << std::strerror(error);
    }
};

TEST_F(OutputFile, ANewFileGetsTheBytesAndTheModeOfTheUmask) {
    // The s suffix keeps the length of the literal, so the NUL in it does not end the string. Line
    // ends of several kinds, a lone CR last among them, check that append passes bytes through
    // without touching them.
    const std::string bytes = "a\r\n\r\nb\r\n\0\x1a\n\r"s + pattern_bytes(3000);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        ::unlink(target.c_str());
        {
            // The umask holds for create and commit together, so the mode comes out right
            // whichever of the two settles it.
            const UmaskScope scope(mask);
            write_through(bytes);
        }
        EXPECT_EQ(read_file(target), bytes);
        const struct stat info = run_test::lstat_of(target);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // A new file starts from 0666 and loses the bits of the mask: 022 gives 0644, 027 gives
        // 0640, 077 gives 0600 and 0 leaves 0666.
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
    }
}

TEST_F(OutputFile, AnExistingFileIsReplacedAndKeepsItsMode) {
    // Modes that a new file would not get by itself: 0755 has execute bits, which 0666 lacks, and
    // 0604 shuts out the group but not the others. The old content is 20000 bytes against 3 new
    // ones, so any of it left behind would show.
    for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0755}, mode_t{0604}}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        write_file(target, pattern_bytes(20000));
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        write_through("x\r\n");
        EXPECT_EQ(read_file(target), "x\r\n");
        EXPECT_EQ(run_test::lstat_of(target).st_mode & 07777, mode);
        EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
    }
    // Nothing written: the file is there and empty.
    write_through("");
    // The loop left three bytes in the target, so a size of 0 shows that a commit with nothing
    // written still replaces the file.
    EXPECT_EQ(run_test::lstat_of(target).st_size, 0);
}

// Space set aside for more than the output fills goes back to the disk at the
// commit, and space for less is simply written past.
TEST_F(OutputFile, SpaceSetAsideBeyondTheEndIsGivenBack) {
    constexpr std::int64_t set_aside = std::int64_t{64} << 20;
    for (const std::string& bytes : {"x\r\n"s, pattern_bytes(300000)}) {
        // None, 100 bytes and 64 MiB. The 100 are too many for the output of 3 bytes and too few
        // for the one of 300000, so both directions are tried with a small number as well.
        for (const std::int64_t expected : {std::int64_t{0}, std::int64_t{100}, set_aside}) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, " + std::to_string(expected) + " expected");
            auto created = create(4096);
            ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
            tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
            ASSERT_EQ(output.begin(expected), 0);
            output.sink().append(bytes);
            ASSERT_EQ(output.commit(), 0);
            EXPECT_EQ(read_file(target), bytes);
            const struct stat info = run_test::lstat_of(target);
            EXPECT_EQ(info.st_size, static_cast<off_t>(bytes.size()));
            // st_blocks counts units of 512 bytes whatever the file system's block size. The 1 MiB
            // on top leaves room for rounding and the file system's own blocks, yet 3 bytes that
            // kept their 64 MiB would be far over the limit of 1048579.
            EXPECT_LT(static_cast<std::int64_t>(info.st_blocks) * 512,
                      static_cast<std::int64_t>(bytes.size()) + (std::int64_t{1} << 20));
        }
    }
}

// Until the commit the old content is all there is at the target's name.
TEST_F(OutputFile, TheTargetChangesOnlyAtCommit) {
    const std::string old = "old content\r\n";
    write_file(target, old);
    const std::string bytes = pattern_bytes(5000);
    // 5000 bytes through a buffer of 16, so the old content has to outlast writes made before the
    // commit and not merely bytes still waiting in memory.
    auto created = create(16);
    ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
    tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
    output.sink().append(bytes);
    EXPECT_EQ(read_file(target), old);
    // The temporary file is unnamed, or named beside the target and its
    // owner's alone.
    const Names names = dir.names();
    // The target and at most one temporary file. A file system that can hold an unnamed file shows
    // the target alone, so the test accepts both counts.
    ASSERT_LE(names.size(), 2U);
    for (const std::string& name : names) {
        if (name != "tirvokal.out") {
            EXPECT_TRUE(name.starts_with(".tirvokal.")) << name;
            EXPECT_EQ(run_test::lstat_of(dir / name).st_mode & 07777, 0600U);
        }
    }
    ASSERT_EQ(output.commit(), 0);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
}

TEST_F(OutputFile, WithoutCommitNothingChanges) {
    const std::string old = pattern_bytes(10000);
    write_file(target, old);
    // The small buffer has long written to the temporary file when the output is dropped, so this
    // also covers the cleaning up of a file already partly filled.
    for (const std::size_t buffer_size : {std::size_t{16}, tirvokal::output::default_output_buffer_size}) {
        {
            auto created = create(buffer_size);
            ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
            // Without its first byte the pattern differs from `old` from the start: 7, 14 against
            // 0, 7. The output ends with this block and without a commit, and the checks come
            // after its destructor has run.
            std::get<tirvokal::output::Output>(created).sink().append(pattern_bytes(70000).substr(1));
        }
        EXPECT_EQ(read_file(target), old);
        EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
    }
    // Nor is a missing target created.
    ::unlink(target.c_str());
    {
        auto created = create();
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        std::get<tirvokal::output::Output>(created).sink().append("x\r\n");
    }
    EXPECT_EQ(dir.names(), Names{});
}

// One arrangement of links. The names in `links` and `written` are relative to the test's
// directory, while what a link points to is stored in it as it stands and resolved from where that
// link lies.
struct LinkCase {
    std::string description;
    std::vector<std::pair<std::string, std::string>> links; // name -> what it points to
    std::string written;                                    // the file that receives the bytes
    bool exists;                                            // whether it is there before
};

TEST_F(OutputFile, SymbolicLinksAreFollowedAndStayLinks) {
    // In the chain, sub/second holds just "real.txt", which means sub/real.txt. Resolving it from
    // the directory of the first link would write real.txt one level too high, and the check of
    // `written` would fail.
    const LinkCase cases[] = {
        {"a link beside", {{"tirvokal.out", "real.txt"}}, "real.txt", true},
        {"into a directory", {{"tirvokal.out", "sub/real.txt"}}, "sub/real.txt", true},
        {"a chain, relative to each link",
         {{"sub/second", "real.txt"}, {"tirvokal.out", "sub/second"}},
         "sub/real.txt",
         true},
        {"an absolute link", {{"tirvokal.out", dir / "real.txt"}}, "real.txt", true},
        {"dangling", {{"tirvokal.out", "new.txt"}}, "new.txt", false},
        {"dangling into a directory", {{"tirvokal.out", "sub/new.txt"}}, "sub/new.txt", false},
    };
    const std::string bytes = "line\r\n" + pattern_bytes(1000);
    for (const LinkCase& row : cases) {
        SCOPED_TRACE(row.description);
        // Clears the last row's files. The directory has to go first, with what is in it, because
        // unlink in the loop below does not remove directories.
        std::filesystem::remove_all(dir / "sub");
        for (const std::string& name : dir.names()) {
            ::unlink((dir / name).c_str());
        }
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        if (row.exists) {
            write_file(dir / row.written, "old\r\n", 0640);
            // The mode given at creation is cut by the umask, so with 077 the file would start as
            // 0600. chmod sets all the bits the check below expects.
            ASSERT_EQ(::chmod((dir / row.written).c_str(), 0640), 0);
        }
        for (const auto& [name, points_to] : row.links) {
            ASSERT_EQ(::symlink(points_to.c_str(), (dir / name).c_str()), 0);
        }
        // Taken after the links and the old file are in place and before the write, so a temporary
        // file left in either directory shows as a name too many.
        const Names names_before = dir.names();
        const Names sub_before = dir.names("sub");

        write_through(bytes, 64);
        EXPECT_EQ(read_file(dir / row.written), bytes);
        for (const auto& [name, points_to] : row.links) {
            EXPECT_TRUE(S_ISLNK(run_test::lstat_of(dir / name).st_mode)) << name;
            EXPECT_EQ(read_link(dir / name), points_to);
        }
        if (row.exists) {
            EXPECT_EQ(run_test::lstat_of(dir / row.written).st_mode & 07777, 0640U);
            EXPECT_EQ(dir.names(), names_before);
            EXPECT_EQ(dir.names("sub"), sub_before);
        } else {
            // A dangling link gets exactly one new name, the file it points to. For new.txt there
            // are two names before, the link and sub, and three after; a forgotten temporary file
            // would make four.
            EXPECT_EQ(dir.names().size() + dir.names("sub").size(),
                      names_before.size() + sub_before.size() + 1);
        }
    }
}

// The program's own case: the bare name, in the working directory, and links
// relative to where each of them lies.
TEST_F(OutputFile, ABareNameIsResolvedInTheWorkingDirectory) {
    const WorkingDirectory scope(dir.path());
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    ASSERT_EQ(::symlink("real.txt", "sub/second"), 0);
    ASSERT_EQ(::symlink("sub/second", "tirvokal.out"), 0);
    // In the first round the chain ends at a file that does not exist yet and is created; in the
    // second the same file is there and is replaced.
    for (const std::string_view bytes : {"one\r\n", "two\r\n"}) {
        auto created = tirvokal::output::Output::create("tirvokal.out");
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        std::get<tirvokal::output::Output>(created).sink().append(bytes);
        EXPECT_EQ(std::get<tirvokal::output::Output>(created).commit(), 0);
        EXPECT_EQ(read_file(dir / "sub/real.txt"), bytes);
    }
    EXPECT_EQ(dir.names(), (Names{"sub", "tirvokal.out"}));
    // real.txt has to lie beside the link that names it, in sub, and not in the working directory
    // where the bare name was opened.
    EXPECT_EQ(dir.names("sub"), (Names{"real.txt", "second"}));
}

TEST_F(OutputFile, AHardLinkElsewhereKeepsTheOldContent) {
    write_file(target, "old\r\n");
    // Two names for one file. Writing into it would change what both show, so the old content
    // under "other" proves that the target's name was given to a different file.
    ASSERT_EQ(::link(target.c_str(), (dir / "other").c_str()), 0);
    write_through("new\r\n");
    EXPECT_EQ(read_file(target), "new\r\n");
    EXPECT_EQ(read_file(dir / "other"), "old\r\n");
    EXPECT_EQ(dir.names(), (Names{"other", "tirvokal.out"}));
}

TEST_F(OutputFile, ADirectoryOfThatNameIsRefused) {
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    // The file inside shows afterwards that the directory was left as it was, and not emptied or
    // replaced by a new one of the same name.
    write_file(target + "/inside", "kept");
    EXPECT_TRUE(fails_with(EISDIR));
    EXPECT_TRUE(S_ISDIR(run_test::lstat_of(target).st_mode));
    EXPECT_EQ(read_file(target + "/inside"), "kept");
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
    // Also behind a link.
    ASSERT_EQ(::rename(target.c_str(), (dir / "directory").c_str()), 0);
    ASSERT_EQ(::symlink("directory", target.c_str()), 0);
    // create has to judge what the link leads to, not the link: the target's name is now a
    // symbolic link, which a look at the name alone would take for replaceable.
    EXPECT_TRUE(fails_with(EISDIR));
    EXPECT_EQ(dir.names(), (Names{"directory", "tirvokal.out"}));
}

TEST_F(OutputFile, NamesThatCannotBeResolvedFail) {
    // Two links that point at each other. Following them has no end, so create has to give up with
    // ELOOP and leave both in place.
    ASSERT_EQ(::symlink("loop", target.c_str()), 0);
    ASSERT_EQ(::symlink("tirvokal.out", (dir / "loop").c_str()), 0);
    EXPECT_TRUE(fails_with(ELOOP));
    EXPECT_EQ(dir.names(), (Names{"loop", "tirvokal.out"}));

    {
        auto created = tirvokal::output::Output::create(dir / "missing/tirvokal.out");
        ASSERT_TRUE(std::holds_alternative<tirvokal::system::Failure>(created));
        EXPECT_EQ(std::get<tirvokal::system::Failure>(created).error, ENOENT);
        write_file(dir / "file", "x");
        // Here a regular file stands where the path needs a directory. The system tells this from
        // a missing directory, ENOTDIR against ENOENT, and create has to pass the error on
        // unchanged.
        auto through_file = tirvokal::output::Output::create(dir / "file/tirvokal.out");
        ASSERT_TRUE(std::holds_alternative<tirvokal::system::Failure>(through_file));
        EXPECT_EQ(std::get<tirvokal::system::Failure>(through_file).error, ENOTDIR);
    }
}

// A device is written as it is: never replaced, never removed.
TEST_F(OutputFile, DevicesAreWrittenDirectly) {
    // A link puts the device behind the ordinary target name, so no device file has to be made,
    // which would take privileges.
    ASSERT_EQ(::symlink("/dev/null", target.c_str()), 0);
    {
        auto created = create(16);
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
        EXPECT_EQ(output.mode(), tirvokal::output::OutputMode::direct);
        output.sink().append(pattern_bytes(1000));
        EXPECT_EQ(output.commit(), 0);
    }
    {
        // Left without a commit.
        auto created = create(16);
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        std::get<tirvokal::output::Output>(created).sink().append("x\r\n");
    }
    // A process with enough rights could rename a regular file over /dev/null or unlink it. Still
    // finding a character device there shows that neither the commit nor the dropped output did
    // so.
    EXPECT_TRUE(S_ISCHR(run_test::lstat_of("/dev/null").st_mode));
    EXPECT_TRUE(S_ISLNK(run_test::lstat_of(target).st_mode));
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
}

TEST_F(OutputFile, AFullDeviceFailsAndReplacesNothing) {
    // /dev/full refuses every write with ENOSPC, which makes a full disk without filling one.
    // Where it is missing or not writable the test is skipped rather than failed.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full";
    }
    ASSERT_EQ(::symlink("/dev/full", target.c_str()), 0);
    // 3 bytes fit in the buffer of 64, so the first write, and its failure, comes with the commit.
    // 100000 bytes overflow it, so writing fails during append already, and the sink has to keep
    // the error until the commit returns it.
    for (const std::size_t size : {std::size_t{3}, std::size_t{100000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        auto created = create(64);
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
        output.sink().append(pattern_bytes(size));
        const int error = output.commit();
        EXPECT_EQ(error, ENOSPC) << std::strerror(error);
        EXPECT_EQ(output.sink().error(), ENOSPC);
    }
    EXPECT_TRUE(S_ISCHR(run_test::lstat_of("/dev/full").st_mode));
    EXPECT_EQ(read_link(target), "/dev/full");
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
}

// Pieces of every size around buffers of no byte to a hundred, and line ends
// between them.
TEST_F(OutputFile, ATinyBufferPassesEveryByteInOrder) {
    // A fixed seed gives the same pieces on every run, so a failure can be repeated.
    std::mt19937_64 random(17);
    const std::string source = pattern_bytes(200000);
    for (const std::size_t buffer_size :
         {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{100}}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer_size));
        auto created = create(buffer_size);
        ASSERT_TRUE(std::holds_alternative<tirvokal::output::Output>(created));
        tirvokal::output::Output& output = std::get<tirvokal::output::Output>(created);
        std::string expected;
        std::size_t at = 0;
        for (int piece = 0; piece < 2000; ++piece) {
            // A third of the pieces are up to 199 bytes long, more than the largest buffer here;
            // the others stay below 20. Both can be 0, so empty pieces are appended too.
            const std::size_t size = random() % 3 == 0 ? static_cast<std::size_t>(random() % 200)
                                                       : static_cast<std::size_t>(random() % 20);
            // The start stays below 100000 and a piece below 200, so no piece is cut short by the
            // end of the 200000 bytes. The extra 1 below moves the start on even after an empty
            // piece.
            const std::string_view bytes = std::string_view(source).substr(at % 100000, size);
            at += size + 1;
            output.sink().append(bytes);
            expected += bytes;
            if (random() % 4 == 0) {
                output.sink().append_line_end();
                expected += "\r\n";
            }
        }
        ASSERT_EQ(output.commit(), 0);
        const std::string written = read_file(target);
        EXPECT_EQ(written.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a failure does not print both strings, which are
        // long and full of unprintable bytes. The sizes are compared on their own above and do get
        // printed.
        EXPECT_TRUE(written == expected) << "the bytes differ";
    }
}

// Whole inputs rewritten into files with small buffers, where the rewriting
// cannot keep a line in the buffer and writes out as it goes.
TEST_F(OutputFile, RewrittenInputsReachTheFileWhateverTheBuffer) {
    std::mt19937_64 random(23);
    const std::string input = dir / "input";
    // Nine bytes, the NUL among them thanks to the s suffix. Three are a and two are LF, so
    // matches are frequent and lines short; the search "zz" has no match in any of these files, as
    // there is no z.
    const std::string alphabet = "aaab\r\n\n\0c"s;
    const char* const searches[] = {"a", "ab", "c", "zz"};
    for (int file = 0; file < 200; ++file) {
        // From 1 to 3000 bytes, and up to 30000 in every tenth file. The 1 keeps out the empty
        // file.
        const std::size_t size = 1 + static_cast<std::size_t>(random() % (file % 10 == 0 ? 30000 : 3000));
        std::string bytes(size, '\0');
        for (char& byte : bytes) {
            byte = alphabet[random() % alphabet.size()];
        }
        if (file % 3 == 0) {
            // Long lines.
            for (std::size_t i = 0; i < size; ++i) {
                // About one LF in fifty stays and the others become b, so lines grow far past the
                // small buffers and the blocks of 64 bytes.
                bytes[i] = bytes[i] == '\n' && random() % 50 != 0 ? 'b' : bytes[i];
            }
        }
        const std::string search = searches[random() % std::size(searches)];
        const std::string after = random() % 2 == 0 ? "" : std::string(random() % 40, 'R');
        // The order matters: the four smallest sizes come first, so that `smallest` can skip them.
        // For an input of 6000 bytes the index is 4 plus 0 to 4, which picks from 100 onwards.
        const std::size_t buffer_sizes[] = {
            0, 1, 16, 17, 100, 4096, tirvokal::output::default_output_buffer_size, 256, 1000};
        // The tiny buffers for the smaller inputs: each full buffer is one write.
        const std::size_t smallest = size > 5000 ? 4 : 0;
        const std::size_t buffer_size =
            buffer_sizes[smallest + random() % (std::size(buffer_sizes) - smallest)];
        // Blocks of 64 bytes make many lines cross from one read to the next, while the default
        // size can hold a whole small file.
        const std::size_t block_size = random() % 2 == 0 ? 64 : tirvokal::input::default_block_size;
        SCOPED_TRACE("file " + described(bytes, run_test::shown_whole) + ", search " + visible(search) +
                     ", after " + visible(after) + ", buffer " + std::to_string(buffer_size) + ", block " +
                     std::to_string(block_size));
        write_file(input, bytes);
        // A rename over an existing file makes some file systems write it out first.
        ::unlink(target.c_str());
        ASSERT_TRUE(
            rewrites_as_the_model(input, bytes, block_size, buffer_size, false, {search, "c", "L", after}));
    }
}

// Inputs of megabytes through buffers of some hundred kilobytes: the buffer
// fills in the middle of lines, which must come out whole.
TEST_F(OutputFile, LargeInputsThroughMidSizedBuffers) {
    std::mt19937_64 random(29);
    const std::string input = dir / "input";
    std::string bytes;
    while (bytes.size() < (std::size_t{1} << 20)) {
        const std::size_t length = random() % 8 == 0 ? static_cast<std::size_t>(random() % 20000)
                                                     : static_cast<std::size_t>(random() % 100);
        for (std::size_t i = 0; i < length; ++i) {
            // The literal has eleven characters, eight of them b, and % 11 leaves out its
            // terminating NUL. "cd" turns up only where c and d happen to follow each other, and
            // single CRs land inside lines.
            bytes.push_back("bbbbbbbbcd\r"[random() % 11]);
        }
        // CR LF, LF alone and CR CR LF each end about a third of the lines: 1/3 for the first,
        // then half of the remaining 2/3 for each of the others.
        bytes += random() % 3 == 0 ? "\r\n" : (random() % 2 == 0 ? "\n" : "\r\r\n");
    }
    write_file(input, bytes);
    // "zz" occurs in no line, so one round takes only lines without a match and the other a
    // mixture.
    for (const char* search : {"zz", "cd"}) {
        for (const std::size_t buffer_size :
             {std::size_t{140000}, std::size_t{200000}, std::size_t{300000}}) {
            SCOPED_TRACE("search " + visible(search) + ", buffer " + std::to_string(buffer_size));
            ::unlink(target.c_str());
            EXPECT_TRUE(rewrites_as_the_model(input, bytes, tirvokal::input::default_block_size, buffer_size,
                                              false, {search, "d", "L", "RR"}));
        }
    }
}

// The input is the target: what is read is the content from before the run.
TEST_F(OutputFile, AnInputThatIsTheTargetIsReadAsItWas) {
    std::string large;
    for (int i = 0; i < 2000; ++i) {
        large += "x = x " + std::to_string(i) + "\n";
    }
    // The first content is 8 bytes and fits in one block of 16. The second is 20890 bytes, so most
    // of it would still be unread when the output begins if the input were not read whole first.
    const std::string contents[] = {"x = x\nx\n", large};
    for (const std::string& content : contents) {
        for (const bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(through_link ? "through a link, " : "") +
                         described(content, run_test::shown_whole));
            // Removes both names of the last round. A target left over would make symlink fail
            // with EEXIST.
            for (const std::string& name : dir.names()) {
                ::unlink((dir / name).c_str());
            }
            // Through the link the input is called data and the output tirvokal.out, so that they
            // are one file can't be told from the names; `overwrites` has to see it from the open
            // input.
            const std::string input = through_link ? (dir / "data").string() : target;
            write_file(input, content);
            if (through_link) {
                ASSERT_EQ(::symlink("data", target.c_str()), 0);
            }
            // The output is begun before the rewriting here, the order in which an input not yet
            // read whole would be most at risk.
            EXPECT_TRUE(rewrites_as_the_model(input, content, 16, 64, true, {"x", "=", "L", "R"}));
        }
    }
}

TEST(MemorySink, GrowsAsNeeded) {
    // Starts with room for 0 bytes, so the sink has to grow from the very first piece.
    tirvokal::output::Sink sink = tirvokal::output::memory_sink(0);
    const std::string source = pattern_bytes(1 << 20);
    std::string expected;
    std::mt19937_64 random(5);
    while (expected.size() < (std::size_t{3} << 20)) {
        const std::size_t size = static_cast<std::size_t>(random() % 70000);
        // A start below 1000 and a size below 70000 stay well inside the 1 MiB of `source`, so
        // substr returns the full size.
        const std::string_view bytes = std::string_view(source).substr(random() % 1000, size);
        sink.append(bytes);
        sink.append_line_end();
        expected += bytes;
        expected += "\r\n";
    }
    EXPECT_TRUE(sink.contents() == expected);
    // Space far beyond the buffer is given, not refused.
    char* space = sink.reserve(std::size_t{8} << 20);
    ASSERT_NE(space, nullptr);
    std::memset(space, 'z', 10);
    // Reserved space does not count as content until `next` moves over it. Of the 8 MiB only the
    // 10 bytes written are added, and the check of the first 100 bytes shows that the growth kept
    // what was there.
    sink.next += 10;
    EXPECT_EQ(sink.contents().size(), expected.size() + 10);
    EXPECT_EQ(sink.contents().substr(0, 100), std::string_view(expected).substr(0, 100));
    EXPECT_EQ(sink.flush(), 0);
}

} // namespace
