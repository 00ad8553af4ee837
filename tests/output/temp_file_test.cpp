// The temporary file: made private beside its target, unnamed where the
// system has that and named otherwise, given a name before the rename, and
// removed when the output goes; an interrupt that waits when a name is to
// change stops the change, so a stopped run never replaces the target.
#include "output/temp_file.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// SIGTERM blocked and raised for the scope's lifetime, as if it had come
// while the cleanup was held; it is dropped unseen at the end.
class TermWaiting {
public:
    TermWaiting() {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &before_);
        ::raise(SIGTERM);
    }
    ~TermWaiting() {
        // Ignoring a signal drops it where it waits.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(SIGTERM, &ignore, &previous);
        ::sigaction(SIGTERM, &previous, nullptr);
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    TermWaiting(const TermWaiting&) = delete;
    TermWaiting& operator=(const TermWaiting&) = delete;

private:
    sigset_t before_;
};

// A target holding the old output and its temporary file opened beside it;
// `opened` is what the opening returned.
struct Opened {
    Opened() {
        run_test::write_file(target, "old");
        opened = tirvokal::output::open_temporary(target, name, fd);
    }
    run_test::TempDir dir;
    const std::string target = dir / "tirvokal.out";
    tirvokal::output::TempName name;
    int fd = -1;
    int opened = -1;
};

// The file is made beside the target, unnamed where the system has that,
// named its owner's alone, and then either renamed over the target or
// removed without a commit: either way its name is gone.
TEST(TempFile, NamedBesideTheTargetThenRenamedOverItOrRemoved) {
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "renamed over the target" : "removed without a commit");
        Opened file;
        auto& [dir, target, name, fd, opened] = file;
        ASSERT_EQ(opened, 0);
        if (name.unnamed) {
            EXPECT_EQ(dir.names(), Names{"tirvokal.out"}) << "an unnamed file has no name";
            ASSERT_EQ(tirvokal::output::name_temporary(target, fd, name), 0);
        }
        EXPECT_FALSE(name.unnamed);
        ASSERT_FALSE(name.path.empty());
        EXPECT_EQ(run_test::lstat_of(name.path).st_mode & 07777, 0600U);
        EXPECT_EQ(dir.names().size(), 2U);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        if (committed) {
            std::string kept;
            ASSERT_EQ(tirvokal::output::rename_temporary(name, target, kept), 0);
            EXPECT_EQ(kept, "");
        } else {
            tirvokal::output::remove_temporary(name);
        }
        EXPECT_TRUE(name.path.empty());
        EXPECT_EQ(run_test::read_file(target), committed ? "new" : "old");
        EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
    }
}

// The change an interrupt would have let happen is not made: the process
// ends by the interrupt once the hold is released.
TEST(TempFile, AnInterruptWaitingAtTheHoldStopsEveryNameChange) {
    Opened file;
    auto& [dir, target, name, fd, opened] = file;
    ASSERT_EQ(opened, 0);
    if (name.unnamed) {
        {
            const TermWaiting waiting;
            EXPECT_EQ(tirvokal::output::name_temporary(target, fd, name), EINTR);
        }
        EXPECT_TRUE(name.unnamed);
        ASSERT_EQ(tirvokal::output::name_temporary(target, fd, name), 0);
    }
    ::close(fd);
    std::string kept;
    {
        const TermWaiting waiting;
        EXPECT_EQ(tirvokal::output::rename_temporary(name, target, kept), EINTR);
    }
    EXPECT_EQ(run_test::read_file(target), "old");
    EXPECT_FALSE(name.path.empty());
    tirvokal::output::remove_temporary(name);
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});

    // Without a name yet, a named file is not made either.
    const TermWaiting waiting;
    tirvokal::output::TempName never;
    int never_fd = -1;
    const int error = tirvokal::output::open_temporary(target, never, never_fd);
    if (never.unnamed) {
        ::close(never_fd); // the unnamed file needs no name change
    } else {
        EXPECT_EQ(error, EINTR);
    }
    EXPECT_EQ(dir.names(), Names{"tirvokal.out"});
}

} // namespace
