// The temporary file beside the output's target: the target found, the file
// made and named, renamed over the target or removed, each name change with
// the cleanup held.
#include "output/temp_file.h"
#include "system/system.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace tirvokal::output {
namespace {

// The directory part of `path` with its slash, empty for a bare name.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Holds the cleanup off for its lifetime: no interrupt between a name
// appearing or going and the cleanup learning of it. An interrupt already
// waiting ends the process at the release; the holder then changes nothing.
class CleanupHeld {
public:
    CleanupHeld() : interrupted_((system::hold_cleanup(), system::interrupt_pending())) {}
    ~CleanupHeld() { system::release_cleanup(); }
    CleanupHeld(const CleanupHeld&) = delete;
    CleanupHeld& operator=(const CleanupHeld&) = delete;
    bool interrupted() const { return interrupted_; }

private:
    bool interrupted_;
};

// A link in a sticky directory that anyone may write is followed only when
// it belongs to the caller or to the directory's owner: anyone else's link
// there may have been planted to make the caller replace a file of its
// choice. The kernel protects opens so; a rename over the link's target
// needs the same rule here.
int may_follow(const std::string& link_path, const struct stat& link) {
    struct stat directory {};
    if (const int error = system::stat_path(directory_holding(link_path), directory, true); error != 0) {
        return error;
    }
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != system::effective_user() && link.st_uid != directory.st_uid) {
        return EACCES;
    }
    return 0;
}

// The name a temporary file beside `path` gets on its `attempt`.
std::string temporary_name(const std::string& path, unsigned attempt) {
    return directory_of(path) + ".tirvokal." + std::to_string(system::process_id()) + "." +
           std::to_string(attempt);
}

constexpr unsigned temporary_attempts = 100;

// Gives the file a fresh name beside `target_path` by `make` (which creates
// or links it under the name it is given), its cleanup armed. 0 or an errno.
template <class Make> int make_named(const std::string& target_path, TempName& name, Make make) {
    const CleanupHeld held;
    if (held.interrupted()) {
        return EINTR;
    }
    for (unsigned attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string candidate = temporary_name(target_path, attempt);
        const int error = make(candidate);
        if (error == 0) {
            // Moved, not copied: nothing may fail between the name's birth
            // and its cleanup.
            name.path = std::move(candidate);
            name.unnamed = false;
            system::arm_cleanup(name.path);
        }
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

} // namespace

std::string directory_holding(const std::string& path) {
    const std::string directory = directory_of(path);
    return directory.empty() ? std::string(".") : directory;
}

std::variant<Target, system::Failure> resolve_target(const std::string& name) {
    Target target{name};
    for (int hops = 0;; ++hops) {
        if (const int fd = system::own_descriptor(target.path); fd >= 0) {
            if (const int error = system::stat_fd(fd, target.info); error != 0) {
                return system::Failure{error};
            }
            target.exists = true;
            target.descriptor = fd;
            return target;
        }
        const int error = system::stat_path(target.path, target.info, false);
        if (error == ENOENT) {
            return target;
        }
        if (error != 0) {
            return system::Failure{error};
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return target;
        }
        if (hops == 40) {
            return system::Failure{ELOOP};
        }
        if (const int refused = may_follow(target.path, target.info); refused != 0) {
            return system::Failure{refused};
        }
        std::string link;
        if (const int link_error = system::read_link(target.path, link); link_error != 0) {
            return system::Failure{link_error};
        }
        target.path = std::move(link);
    }
}

int open_temporary(const std::string& target_path, TempName& name, int& fd) {
    if (system::open_unnamed(directory_holding(target_path), fd) == 0) {
        name.unnamed = true;
        return 0;
    }
    return make_named(target_path, name, [&](const std::string& candidate) {
        return system::open_file(candidate, O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
    });
}

int name_temporary(const std::string& target_path, int fd, TempName& name) {
    return make_named(target_path, name,
                      [&](const std::string& candidate) { return system::name_unnamed(fd, candidate); });
}

int rename_temporary(TempName& name, const std::string& target_path, std::string& kept) {
    // The handler must never remove a name that is already the output, and
    // a run stopped before this point must not replace it.
    const CleanupHeld held;
    if (held.interrupted()) {
        return EINTR;
    }
    if (const int error = system::rename_file(name.path, target_path, kept); error != 0) {
        return error;
    }
    name.path.clear();
    system::disarm_cleanup();
    return 0;
}

TempName::TempName(TempName&& other) noexcept
    : unnamed(std::exchange(other.unnamed, false)), path(std::exchange(other.path, {})) {}

TempName& TempName::operator=(TempName&& other) noexcept {
    if (this != &other) {
        remove_temporary(*this);
        unnamed = std::exchange(other.unnamed, false);
        path = std::exchange(other.path, {});
    }
    return *this;
}

TempName::~TempName() {
    remove_temporary(*this);
}

void remove_temporary(TempName& name) {
    if (!name.path.empty()) {
        system::remove_file(name.path);
        system::disarm_cleanup();
        name.path.clear();
    }
}

} // namespace tirvokal::output
