// The temporary file beside the output's target: where the target is (links
// followed as an open would, under the sticky-directory rule), the file made
// without a name where the system has that or under a name of its own, its
// name given before the commit, the rename over the target, and its removal.
//
// Every name appears or goes with the cleanup held, so an interrupt sees each
// change whole. An interrupt that came before the hold waits for its release
// and then ends the process: the change it would have let happen is not made
// (EINTR), so a stopped run never replaces the target.
#pragma once

#include "system/failure.h"

#include <string>
#include <sys/stat.h>
#include <variant>

namespace tirvokal::output {

// The file the output is to replace or create, or one of the process's own
// descriptors (its standard output, say) that the output is written to.
struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
    int descriptor = -1;
};

// Follows symbolic links from `name` the way an open would, so the link
// stays and its target is what gets replaced; a dangling link names the file
// to create. A link to one of the process's descriptors (/dev/stdout,
// /proc/self/fd/N) ends at that descriptor, which is not followed by name:
// a pipe behind it has none, and a file's name is not the open file. A link in a sticky directory that anyone
// may write is followed only when it is the caller's or the directory owner's (EACCES otherwise).
std::variant<Target, system::Failure> resolve_target(const std::string& name);

// The temporary file's name. Invariant: `path` is set from the moment the
// file has that name until it is renamed or removed, and while it is set the
// signal cleanup is armed with it; an unnamed file has no path. The name is
// its holder's alone: a move takes it along, and a holder that is replaced
// or goes removes the file it still names.
struct TempName {
    bool unnamed = false;
    std::string path;

    TempName() = default;
    TempName(TempName&& other) noexcept;
    TempName& operator=(TempName&& other) noexcept;
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    ~TempName();
};

// A new file beside `target_path`, readable by its owner only: unnamed where
// the system has that (nothing is left behind whatever ends the process),
// else under a name of its own. 0 or an errno: any refusal of the unnamed
// file leaves the named one to tell the real reason.
int open_temporary(const std::string& target_path, TempName& name, int& fd);

// Gives an unnamed file open as `fd` its name beside `target_path`. 0 or an
// errno.
int name_temporary(const std::string& target_path, int fd, TempName& name);

// Renames the named file over `target_path`, the cleanup disarmed with the
// name gone. 0 or an errno; EINTR, with nothing renamed, where an interrupt
// is waiting.
// `kept` as system::rename_file gives it.
int rename_temporary(TempName& name, const std::string& target_path, std::string& kept);

// Removes a named file, disarming the cleanup only once the name is gone; an
// unnamed file goes with its descriptor.
void remove_temporary(TempName& name);

// The directory that holds `path`, as a name of its own.
std::string directory_holding(const std::string& path);

} // namespace tirvokal::output
