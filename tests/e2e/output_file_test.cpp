// tirvokal.out in the corners of the file system: a directory of that name,
// symbolic links (to a file elsewhere, dangling, to devices, to the
// process's own descriptors), the input being
// the output, permission bits and ownership that must survive the
// replacement (extended attributes too), and files or directories the user
// may not write.
#include "runner.h"
#include "typical_run.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using e2e::expect_clean;
using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;
using e2e::typical;
using e2e::typical_input;
using e2e::typical_out;

// Builds the exact line the failing tests expect at the end of the console text. The reason is the
// system's own error text, so "Is a directory" gives "The output file tirvokal.out can't be
// written: Is a directory. STOP."
std::string output_stop(std::string_view reason) {
    return "The output file tirvokal.out can't be written: " + std::string(reason) + ". STOP.";
}

// With follow set, a link is described by its target; without it, lstat describes the link itself,
// which the tests need to see who owns a link or whether a path is still a device. A failure is
// recorded but does not end the test, so the caller's own checks still run.
struct stat status_of(const std::filesystem::path& path, bool follow = true) {
    struct stat info {};
    const int failed = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    EXPECT_EQ(failed, 0) << path;
    return info;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file's 0100640 becomes 0640. Links are followed.
mode_t mode_of(const std::filesystem::path& path) {
    return status_of(path).st_mode & 07777;
}

// A path that is no link, or is missing, gives a text in parentheses instead of an exception. A
// link replaced by a plain file therefore shows up as a failed comparison that carries the reason.
std::string link_text(const std::filesystem::path& path) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    return error ? "(no link: " + error.message() + ")" : target.string();
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper. It has to come straight after the run, before any expectation about a
// child that never started.
#define SKIP_IF_NOT_STARTED(result)                                                                          \
    if (!(result).spawn_error.empty())                                                                       \
    GTEST_SKIP() << "the child could not start as an unprivileged user: " << (result).spawn_error

TEST(OutputFile, DirectoryOfThatNameStopsTheRunAndStaysUntouched) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.prepare = [](const Scratch& s) {
        s.make_directory(e2e::output_name);
        s.write("tirvokal.out/kept", "kept");
    };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), output_stop("Is a directory"));
    EXPECT_EQ(scratch.listing(e2e::output_name), std::vector<std::string>{"kept"});
    EXPECT_EQ(scratch.read("tirvokal.out/kept"), "kept");
}

TEST(OutputFile, LinkToAFileElsewhereReplacesTheTargetAndKeepsTheLink) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.existing_out_link = "sub/target.txt";
    invocation.prepare = [](const Scratch& s) {
        // If the new bytes were laid over a longer old text without cutting the file, the old tail
        // would remain and the comparison of the whole contents would fail.
        s.write("sub/target.txt", "old contents, longer than the new\r\n");
    };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    // The link's own text is compared because a rename onto tirvokal.out would put a regular file
    // in the link's place, even with the right contents.
    EXPECT_EQ(link_text(scratch / e2e::output_name), "sub/target.txt");
    EXPECT_EQ(scratch.read("sub/target.txt"), typical_out);
    EXPECT_EQ(scratch.listing("sub"), std::vector<std::string>{"target.txt"})
        << "no temporary file beside the target";
}

TEST(OutputFile, DanglingLinkCreatesItsTarget) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.existing_out_link = "sub/new.txt";
    // Only the directory exists, so the target has to be created through the link.
    invocation.prepare = [](const Scratch& s) { s.make_directory("sub"); };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(link_text(scratch / e2e::output_name), "sub/new.txt");
    EXPECT_EQ(scratch.read("sub/new.txt"), typical_out);
    EXPECT_EQ(scratch.listing("sub"), std::vector<std::string>{"new.txt"});
}

struct DeviceCase {
    const char* device;
    const char* ending;
    const char* last_line; // empty: the summary's last line
};

class OutputDevice : public testing::TestWithParam<DeviceCase> {};

// Run without privileges: a program that wrongly replaced the link's target
// could then not touch the system's device files.
TEST_P(OutputDevice, IsWrittenAsItIsAndStaysADevice) {
    const DeviceCase& device = GetParam();
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.existing_out_link = device.device;
    invocation.identity = e2e::unprivileged();
    // The empty name stands for the scratch directory itself. Opening it to everyone keeps its
    // permissions from being what stops the unprivileged child.
    invocation.prepare = [](const Scratch& s) { s.set_mode("", 0777); };
    const Result result = e2e::run(scratch, invocation);
    SKIP_IF_NOT_STARTED(result);
    expect_clean(result);
    EXPECT_EQ(result.ending(), device.ending);
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), device.last_line);
    // Checked without following links, so a device path turned into a regular file or a link would
    // fail here.
    EXPECT_TRUE(S_ISCHR(status_of(device.device, false).st_mode))
        << device.device << " is no longer a device";
    EXPECT_EQ(link_text(scratch / e2e::output_name), device.device);
}

// Both devices can be opened, but they differ on writing: /dev/null accepts everything, so the run
// succeeds, while /dev/full fails each write with ENOSPC, which must reach the user as the output
// line and status 1.
INSTANTIATE_TEST_SUITE_P(Devices, OutputDevice,
                         testing::Values(DeviceCase{"/dev/null", "exit 0", "Before:       1"},
                                         DeviceCase{"/dev/full", "exit 1",
                                                    "The output file tirvokal.out can't be written: No space "
                                                    "left on device. STOP."}),
                         [](const testing::TestParamInfo<DeviceCase>& param) {
                             // Skips the five characters of "/dev/", leaving "null" or "full",
                             // since a test name may not contain slashes.
                             return std::string(param.param.device + 5);
                         });

struct DescriptorCase {
    const char* test_name;
    const char* link; // what tirvokal.out links to
    int stream;       // the descriptor that names: 1 or 2
    bool file;        // a file behind it, else a pipe
};

void PrintTo(const DescriptorCase& descriptor, std::ostream* stream) {
    *stream << descriptor.test_name;
}

class OutputDescriptor : public testing::TestWithParam<DescriptorCase> {};

// A link to one of the process's own descriptors is written to that
// descriptor, where it stands: a pipe gets the output between the echo and
// the summary (standard output) or alone (standard error); a file behind it
// gets the output behind what it held, and is neither cut nor replaced.
TEST_P(OutputDescriptor, IsWrittenToThatDescriptor) {
    const DescriptorCase& descriptor = GetParam();
    const Scratch scratch;
    const support::TemporaryDirectory elsewhere;
    const std::filesystem::path log = elsewhere / "log";
    Invocation invocation = typical();
    invocation.existing_out_link = descriptor.link;
    int log_fd = -1;
    if (descriptor.file) {
        support::write_file(log, "before\n");
        log_fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(log_fd, 0);
        ASSERT_EQ(::lseek(log_fd, 0, SEEK_END), 7);
        invocation.stderr_fd = log_fd;
    }
    struct stat log_before {};
    if (descriptor.file) {
        log_before = status_of(log);
    }
    const Result result = e2e::run(scratch, invocation);
    if (log_fd >= 0) {
        ::close(log_fd);
    }
    EXPECT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_EQ(result.ending(), "exit 0") << result.stdout_bytes;
    EXPECT_EQ(e2e::last_line(result.stdout_bytes), "Before:       1");
    if (descriptor.stream == 1) {
        EXPECT_NE(result.stdout_bytes.find("After:  'R'\r\n" + typical_out + "Lines total:"),
                  std::string::npos)
            << e2e::escaped(result.stdout_bytes);
    } else if (descriptor.file) {
        EXPECT_EQ(support::read_file(log), "before\n" + typical_out);
        EXPECT_EQ(status_of(log).st_ino, log_before.st_ino) << "the file was replaced";
    } else {
        EXPECT_EQ(result.stderr_bytes, typical_out);
    }
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
    EXPECT_EQ(link_text(scratch / e2e::output_name), descriptor.link);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, OutputDescriptor,
                         testing::Values(DescriptorCase{"StdoutPipe", "/dev/stdout", 1, false},
                                         DescriptorCase{"ProcSelfFd1Pipe", "/proc/self/fd/1", 1, false},
                                         DescriptorCase{"StderrPipe", "/dev/stderr", 2, false},
                                         DescriptorCase{"StderrFile", "/dev/stderr", 2, true},
                                         DescriptorCase{"DevFd2File", "/dev/fd/2", 2, true},
                                         DescriptorCase{"ProcSelfFd2File", "/proc/self/fd/2", 2, true}),
                         [](const testing::TestParamInfo<DescriptorCase>& param) {
                             return std::string(param.param.test_name);
                         });

TEST(OutputFile, InputLinkedToTheOutputIsReadBeforeItIsReplaced) {
    const Scratch scratch;
    Invocation invocation;
    invocation.arguments = {"in.txt", "x", "=", "L", "R"};
    invocation.existing_out = typical_input;
    // The link's name comes first, then its target: in.txt points at tirvokal.out, which holds the
    // input. Cutting the output before the input has been read would leave nothing to replace.
    invocation.prepare = [](const Scratch& s) { s.symlink("in.txt", e2e::output_name); };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, typical_out);
    EXPECT_EQ(link_text(scratch / "in.txt"), e2e::output_name);
}

class KeptMode : public testing::TestWithParam<mode_t> {};

TEST_P(KeptMode, ExistingOutputKeepsItsPermissionBits) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.existing_out = "old\r\n";
    // With no umask, a newly created file would usually get 0666, which is none of the tested
    // modes. The expected mode can then only come from carrying over the old file's bits.
    invocation.umask = 0;
    invocation.prepare = [mode = GetParam()](const Scratch& s) { s.set_mode(e2e::output_name, mode); };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, typical_out);
    EXPECT_EQ(mode_of(scratch / e2e::output_name), GetParam());
}

// 0640 shuts out others, 0755 has execute bits that a new data file would not get, and 0604 gives
// others more than the group.
INSTANTIATE_TEST_SUITE_P(Modes, KeptMode, testing::Values(0640, 0755, 0604));

struct UmaskCase {
    mode_t umask;
    mode_t mode;
};

class NewMode : public testing::TestWithParam<UmaskCase> {};

TEST_P(NewMode, NewOutputGetsTheUsualModeUnderTheUmask) {
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.umask = GetParam().umask;
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, typical_out);
    EXPECT_EQ(mode_of(scratch / e2e::output_name), GetParam().mode);
}

// With no old file to copy from, the mode is 0666 less the umask: 022 leaves 0644 and 077 leaves
// 0600.
INSTANTIATE_TEST_SUITE_P(Umasks, NewMode, testing::Values(UmaskCase{022, 0644}, UmaskCase{077, 0600}));

TEST(OutputFile, ExistingOutputKeepsItsOwnerWhenRootReplacesIt) {
    if (!e2e::running_as_root()) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.existing_out = "old\r\n";
    invocation.prepare = [](const Scratch& s) {
        // A failed ASSERT leaves only this lambda, not the test body; the test is still marked as
        // failed.
        ASSERT_EQ(::chown((s / e2e::output_name).c_str(), 65534, 65534), 0);
        s.set_mode(e2e::output_name, 0640);
    };
    const Result result = e2e::run(scratch, invocation);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, typical_out);
    const struct stat info = status_of(scratch / e2e::output_name);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A shell command's standard output, or none where it failed.
std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        text.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional(text) : std::nullopt;
}

std::optional<std::string> attribute_of(const std::filesystem::path& path, const char* name) {
    std::array<char, 256> value{};
    const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
    return got < 0 ? std::nullopt : std::optional(std::string(value.data(), static_cast<std::size_t>(got)));
}

// The access list (setfacl, from Debian's acl) and a user attribute of the
// old file are on the new one.
TEST(OutputFile, ExistingOutputKeepsItsAccessListAndUserAttributes) {
    const Scratch scratch;
    const std::filesystem::path out = scratch / e2e::output_name;
    Invocation invocation = typical();
    invocation.existing_out = "old\r\n";
    std::optional<std::string> acl_before;
    std::string refused;
    invocation.prepare = [&](const Scratch&) {
        const std::string quoted = "'" + out.string() + "'";
        if (::setxattr(out.c_str(), "user.origin", "kept", 4, 0) != 0) {
            refused = "the file system has no user attributes here";
        } else if (!command_output("setfacl -m u:65534:rw,m::rw " + quoted)) {
            refused = "setfacl is missing (Debian's acl), or the file system has no access lists here";
        }
        acl_before = command_output("getfacl -cn " + quoted);
    };
    const Result result = e2e::run(scratch, invocation);
    if (!refused.empty()) {
        GTEST_SKIP() << refused;
    }
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, typical_out);
    ASSERT_TRUE(acl_before.has_value());
    EXPECT_NE(acl_before->find("user:65534:rw-"), std::string::npos) << *acl_before;
    EXPECT_EQ(command_output("getfacl -cn '" + out.string() + "'"), acl_before);
    EXPECT_EQ(attribute_of(out, "user.origin"), "kept");
}

// The child runs without the power to ignore permissions: as an unprivileged
// user under root, as the current user otherwise.
class Permissions : public testing::Test {
protected:
    // Takes the invocation by value, so the identity is set on a copy. The run uses the fixture's
    // scratch, which is still there afterwards for the test to inspect.
    Result run_unprivileged(Invocation invocation) {
        invocation.identity = e2e::unprivileged();
        return e2e::run(scratch, invocation);
    }

    Scratch scratch;
};

// What the user may do with the output and its directory, and what the run
// makes of it. A directory that refuses new files has the output written in
// place where the user may write that; one the user may write but not read
// cannot be opened for its sync, and the output is replaced all the same.
TEST_F(Permissions, TheOutputAndItsDirectoryAsTheUserMayUseThem) {
    struct Case {
        const char* name;
        std::optional<mode_t> output_mode; // of an old tirvokal.out; none: there is none
        mode_t directory_mode;
        bool completes;
        std::optional<std::string> out; // tirvokal.out after the run
    };
    const std::string old = "old contents, longer than the new ones\r\nand a second line\r\n";
    const Case cases[] = {
        {"a read-only output stops the run and stays as it was", 0444, 0777, false, old},
        {"an unwritable directory without an output stops the run", std::nullopt, 0555, false, std::nullopt},
        {"an unreadable directory still has the output replaced", 0666, 0333, true, typical_out},
        {"an unwritable directory has a writable output written in place", 0666, 0555, true, typical_out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch place;
        Invocation invocation = typical();
        if (c.output_mode) {
            invocation.existing_out = old;
        }
        invocation.prepare = [&c](const Scratch& s) {
            if (c.output_mode) {
                s.set_mode(e2e::output_name, *c.output_mode);
            }
            s.set_mode("", c.directory_mode);
        };
        invocation.identity = e2e::unprivileged();
        const Result result = e2e::run(place, invocation);
        SKIP_IF_NOT_STARTED(result);
        expect_clean(result);
        EXPECT_EQ(result.ending(), c.completes ? "exit 0" : "exit 1");
        if (!c.completes) {
            EXPECT_EQ(e2e::last_line(result.stdout_bytes), output_stop("Permission denied"));
        }
        EXPECT_EQ(result.out, c.out);
        if (c.output_mode) {
            EXPECT_EQ(mode_of(place / e2e::output_name), *c.output_mode) << "the mode is kept";
        } else {
            EXPECT_EQ(result.listing, std::vector<std::string>{"data.txt"});
        }
    }
}

// Larger than the reader's block, so the whole input must be in memory before
// the file is cut.
TEST_F(Permissions, UnwritableDirectoryWithTheOutputAsInputRewritesItInPlace) {
    // Each line grows from 6 to 7 bytes, so 4,200,000 bytes of input become 4,900,000 of output.
    // Writing back while still reading would overtake the unread part.
    constexpr std::size_t line_count = 700'000;
    std::string input;
    std::string expected;
    for (std::size_t i = 0; i < line_count; ++i) {
        input += "x = x\n";
        expected += "L = R\r\n";
    }
    Invocation invocation;
    invocation.arguments = {"tirvokal.out", "x", "=", "L", "R"};
    invocation.existing_out = input;
    invocation.prepare = [](const Scratch& s) {
        s.set_mode(e2e::output_name, 0666);
        s.set_mode("", 0555);
    };
    const Result result = run_unprivileged(invocation);
    SKIP_IF_NOT_STARTED(result);
    expect_clean(result);
    EXPECT_EQ(result.ending(), "exit 0");
    ASSERT_TRUE(result.out);
    EXPECT_EQ(result.out->size(), expected.size());
    // Compared as a plain truth value so that a difference does not print megabytes of text.
    EXPECT_TRUE(*result.out == expected) << "the rewritten input differs";
    EXPECT_EQ(result.listing, std::vector<std::string>{"tirvokal.out"});
}

// A link named tirvokal.out in a shared sticky directory (like /tmp) is
// followed only where the kernel would follow it for an open: when it belongs
// to the caller or to the directory's owner. Anyone else's link there may
// have been planted to make the caller replace a file of the planter's choice.
struct PlantedLink {
    // Also serves as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* description;
    bool caller_unprivileged; // the caller is nobody, else root
    uid_t link_owner;
    uid_t directory_owner;
    mode_t directory_mode;
    bool followed;
};

// GoogleTest finds this by argument type and prints the description instead of the struct's raw
// bytes.
void PrintTo(const PlantedLink& row, std::ostream* out) {
    *out << row.description;
}

class SharedDirectory : public testing::TestWithParam<PlantedLink> {};

TEST_P(SharedDirectory, ALinkIsFollowedOnlyWhereTheKernelWouldFollowIt) {
    const PlantedLink& row = GetParam();
    if (!e2e::running_as_root()) {
        GTEST_SKIP() << "giving a link and a directory to other users needs root";
    }
    const Scratch scratch;
    Invocation invocation = typical();
    invocation.prepare = [&row](const Scratch& s) {
        // Writable by the caller either way, and nobody's, who may rename
        // over it in the sticky directory: only the link rule can refuse.
        s.write("victim.txt", "the victim's own content\n", 0666);
        ASSERT_EQ(::chown((s / "victim.txt").c_str(), 65534, 65534), 0);
        s.symlink(e2e::output_name, "victim.txt");
        // lchown changes the link itself; chown would follow it and change the victim's owner
        // instead.
        ASSERT_EQ(::lchown((s / e2e::output_name).c_str(), row.link_owner, row.link_owner), 0);
        ASSERT_EQ(::chown(s.path().c_str(), row.directory_owner, row.directory_owner), 0);
        s.set_mode("", row.directory_mode);
    };
    if (row.caller_unprivileged) {
        invocation.identity = e2e::unprivileged();
    }
    const Result result = e2e::run(scratch, invocation);
    SKIP_IF_NOT_STARTED(result);
    expect_clean(result);
    EXPECT_EQ(link_text(scratch / e2e::output_name), "victim.txt");
    // Checked for both outcomes: a link that was removed and made again would belong to the
    // caller.
    EXPECT_EQ(status_of(scratch / e2e::output_name, false).st_uid, row.link_owner);
    if (row.followed) {
        EXPECT_EQ(result.ending(), "exit 0");
        EXPECT_EQ(scratch.read("victim.txt"), typical_out);
    } else {
        EXPECT_EQ(result.ending(), "exit 1");
        EXPECT_EQ(e2e::last_line(result.stdout_bytes), output_stop("Permission denied"));
        EXPECT_EQ(scratch.read("victim.txt"), "the victim's own content\n");
    }
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    // The list also shows that no temporary file stays behind, whether the link was followed or
    // refused.
    EXPECT_EQ(result.listing, (std::vector<std::string>{"data.txt", "tirvokal.out", "victim.txt"}));
}

// A link is refused only if the directory is both sticky and writable by all, and the link's owner
// is neither the caller nor the directory's owner. In the first row root meets a link of 65534 in
// root's 01777 directory: refused. Giving the directory to 65534, dropping the sticky bit (0777)
// or dropping write for others (01755) each makes the same link followed.
INSTANTIATE_TEST_SUITE_P(
    Links, SharedDirectory,
    testing::Values(PlantedLink{"root_runs_a_link_planted_by_another", false, 65534, 0, 01777, false},
                    PlantedLink{"a_user_runs_a_link_planted_by_a_third", true, 65533, 0, 01777, false},
                    PlantedLink{"a_user_runs_their_own_link", true, 65534, 0, 01777, true},
                    PlantedLink{"the_directory_owners_link", false, 65534, 65534, 01777, true},
                    PlantedLink{"a_shared_directory_without_the_sticky_bit", false, 65534, 0, 0777, true},
                    PlantedLink{"a_sticky_directory_only_its_owner_writes", false, 65534, 0, 01755, true}),
    [](const testing::TestParamInfo<PlantedLink>& param) { return std::string(param.param.description); });

} // namespace
