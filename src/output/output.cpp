// The output file: where it is, how it is created, and its commit or removal.
#include "output/output.h"
#include "output/writer.h"
#include "system/system.h"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace run {
namespace {

// The directory part of `path` with its slash, empty for a bare name.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The directory that holds `path`, as a name of its own.
std::string directory_holding(const std::string& path) {
    const std::string directory = directory_of(path);
    return directory.empty() ? std::string(".") : directory;
}

// Holds the cleanup off for its lifetime: no interrupt between a name
// appearing or going and the cleanup learning of it.
class CleanupHeld {
public:
    CleanupHeld() { sys::hold_cleanup(); }
    ~CleanupHeld() { sys::release_cleanup(); }
    CleanupHeld(const CleanupHeld&) = delete;
    CleanupHeld& operator=(const CleanupHeld&) = delete;
};

struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

// A link in a sticky directory that anyone may write is followed only when
// it belongs to the caller or to the directory's owner: anyone else's link
// there may have been planted to make the caller replace a file of its
// choice. The kernel protects opens so; a rename over the link's target
// needs the same rule here.
int may_follow(const std::string& link_path, const struct stat& link) {
    struct stat directory {};
    if (const int error = sys::stat_path(directory_holding(link_path), directory, true); error != 0) {
        return error;
    }
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != sys::effective_user() && link.st_uid != directory.st_uid) {
        return EACCES;
    }
    return 0;
}

// Follows symbolic links the way an open would, so the link stays and its
// target is what gets replaced; a dangling link names the file to create.
std::variant<Target, Failure> resolve_target(const std::string& name) {
    Target target{name};
    for (int hops = 0;; ++hops) {
        const int error = sys::stat_path(target.path, target.info, false);
        if (error == ENOENT) {
            return target;
        }
        if (error != 0) {
            return Failure{error};
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return target;
        }
        if (hops == 40) {
            return Failure{ELOOP};
        }
        if (const int refused = may_follow(target.path, target.info); refused != 0) {
            return Failure{refused};
        }
        std::string link;
        if (const int link_error = sys::read_link(target.path, link); link_error != 0) {
            return Failure{link_error};
        }
        target.path = link.starts_with('/') ? link : directory_of(target.path) + link;
    }
}

// The name a temporary file beside `path` gets on its `attempt`.
std::string temporary_name(const std::string& path, unsigned attempt) {
    return directory_of(path) + ".tirvokal." + std::to_string(sys::process_id()) + "." +
           std::to_string(attempt);
}

constexpr unsigned temporary_attempts = 100;

// A new file beside `path`, created exclusively and readable by its owner
// only, its cleanup armed. 0 or an errno.
int create_temporary(const std::string& path, std::string& temp_path, int& fd) {
    const CleanupHeld held;
    for (unsigned attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name = temporary_name(path, attempt);
        const int error = sys::open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
        if (error == 0) {
            // Moved, not copied: nothing may fail between the file's birth
            // and its cleanup.
            temp_path = std::move(name);
            sys::arm_cleanup(temp_path);
        }
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

// Gives the unnamed file its temporary name beside the target, its cleanup
// armed. 0 or an errno.
int name_temporary(const std::string& path, int fd, std::string& temp_path) {
    const CleanupHeld held;
    for (unsigned attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name = temporary_name(path, attempt);
        const int error = sys::name_unnamed(fd, name);
        if (error == 0) {
            temp_path = std::move(name); // as above
            sys::arm_cleanup(temp_path);
        }
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

bool refused_by_directory(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

void check([[maybe_unused]] const Output& output) {
    assert(output.committed_ == (output.fd_ < 0));
    assert(output.committed_ || (output.writer_ != nullptr && writes_to(*output.writer_, output.fd_) &&
                                 hands_to(output.sink_, *output.writer_)));
    assert(output.committed_ || output.mode_ != OutputMode::replace ||
           output.unnamed_ == output.temp_path_.empty());
    assert(output.temp_path_.empty() || output.mode_ == OutputMode::replace);
    assert(output.temp_path_.empty() || !output.unnamed_);
    assert(output.temp_path_.empty() || sys::cleanup_armed());
    assert(!output.committed_ || (output.fd_ < 0 && output.temp_path_.empty()));
    assert(!output.room_set_aside_ || output.mode_ == OutputMode::replace);
}

// What an output holds goes: the writer stops, the file is closed, and a
// temporary file that was not committed is removed, its cleanup disarmed only
// once the name is gone. An unnamed file goes with its descriptor.
void release(Output& output) {
    if (output.writer_) {
        stop(*output.writer_);
    }
    if (output.fd_ >= 0) {
        sys::close_file(output.fd_);
        output.fd_ = -1;
    }
    if (!output.temp_path_.empty()) {
        sys::remove_file(output.temp_path_);
        sys::disarm_cleanup();
        output.temp_path_.clear();
    }
}

Output::Output() = default;

Output::Output(Output&& other) noexcept {
    *this = std::move(other);
}

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        release(*this);
        sink_ = std::move(other.sink_);
        writer_ = std::move(other.writer_);
        mode_ = other.mode_;
        fd_ = std::exchange(other.fd_, -1);
        target_path_ = std::move(other.target_path_);
        temp_path_ = std::exchange(other.temp_path_, std::string());
        unnamed_ = other.unnamed_;
        device_ = other.device_;
        inode_ = other.inode_;
        final_mode_ = other.final_mode_;
        keep_owner_ = other.keep_owner_;
        owner_ = other.owner_;
        group_ = other.group_;
        committed_ = other.committed_;
        room_set_aside_ = other.room_set_aside_;
        buffer_size_ = other.buffer_size_;
    }
    return *this;
}

Output::~Output() {
    release(*this);
}

// The file of the output, opened; its sink and writer come after.
std::variant<Output, Failure> open_output(const std::string& name) {
    auto resolved = resolve_target(name);
    if (auto* failure = std::get_if<Failure>(&resolved)) {
        return *failure;
    }
    Target& target = std::get<Target>(resolved);
    Output output;
    output.target_path_ = target.path;
    output.device_ = target.info.st_dev;
    output.inode_ = target.info.st_ino;

    if (target.exists && S_ISDIR(target.info.st_mode)) {
        return Failure{EISDIR};
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        if (const int error = sys::open_file(target.path, O_WRONLY, 0, output.fd_); error != 0) {
            return Failure{error};
        }
        output.mode_ = OutputMode::direct;
        return output;
    }
    // An existing file this user may not write is not replaced behind its back.
    if (target.exists) {
        if (const int error = sys::may_write(target.path); error != 0) {
            return Failure{error};
        }
    }
    // The file is private until the commit, which gives it the old file's
    // mode and owner, or a new file's mode.
    output.final_mode_ = target.exists ? target.info.st_mode & 07777 : 0666 & ~sys::creation_mask();
    output.keep_owner_ = target.exists;
    output.owner_ = target.info.st_uid;
    output.group_ = target.info.st_gid;
    output.mode_ = OutputMode::replace;
    // Unnamed where the system has it: nothing is left behind whatever ends
    // the process. Any refusal leaves the named file to tell the real reason.
    if (sys::open_unnamed(directory_holding(target.path), output.fd_) == 0) {
        output.unnamed_ = true;
        return output;
    }
    const int error = create_temporary(target.path, output.temp_path_, output.fd_);
    if (error == 0) {
        return output;
    }
    if (!(target.exists && refused_by_directory(error))) {
        return Failure{error};
    }

    // The directory takes no new file, but the target itself may be written.
    if (const int open_error = sys::open_file(target.path, O_WRONLY, 0, output.fd_); open_error != 0) {
        return Failure{open_error};
    }
    output.mode_ = OutputMode::in_place;
    return output;
}

std::variant<Output, Failure> create_output(const std::string& name, std::size_t buffer_size) {
    auto opened = open_output(name);
    auto* output = std::get_if<Output>(&opened);
    if (output == nullptr) {
        return opened;
    }
    output->writer_.reset(new (std::nothrow) Writer);
    if (!output->writer_) {
        return Failure{ENOMEM};
    }
    // A device or FIFO is never cut back; a file is, where the rewriting
    // takes back what it wrote ahead.
    if (const int error =
            open_file_sink(output->sink_, *output->writer_, buffer_size, output->mode_ != OutputMode::direct);
        error != 0) {
        return Failure{error};
    }
    // The thread comes with begin_output, where the output is large.
    if (const int error = start_here(*output->writer_, output->fd_); error != 0) {
        return Failure{error};
    }
    output->buffer_size_ = buffer_size;
    check(*output);
    return opened;
}

bool overwrites(const Output& output, std::optional<sys::FileId> input) {
    return output.mode_ == OutputMode::in_place && input == sys::FileId{output.device_, output.inode_};
}

int begin_output(Output& output, std::int64_t expected_size) {
    check(output);
    const bool large = expected_size > 0 && static_cast<std::uint64_t>(expected_size) > output.buffer_size_;
    if (large) {
        // Without a thread the writes go on here, as for a small output.
        (void)start(*output.writer_, output.fd_);
    }
    if (output.mode_ == OutputMode::replace && large) {
        // Even a refusal may have set part of the room aside (a disk that
        // filled up on the way): the commit gives back whatever there is,
        // unless the file system cannot set any aside (ENOTSUP, which on
        // Linux is EOPNOTSUPP as well).
        output.room_set_aside_ = sys::reserve_room(output.fd_, expected_size) != ENOTSUP;
    }
    return output.mode_ == OutputMode::in_place ? sys::truncate_fd(output.fd_, 0, 0) : 0;
}

Sink& output_sink(Output& output) {
    return output.sink_;
}

OutputMode output_mode(const Output& output) {
    return output.mode_;
}

// The temporary file's final mode and owner, and its name for the rename.
int finish_temporary(Output& output) {
    if (output.keep_owner_) {
        // Only root may give a file away; anyone else keeps the file as
        // created, which is the best an ordinary user can do.
        sys::change_owner(output.fd_, output.owner_, output.group_);
    }
    // After the owner, whose change may clear the set-id bits.
    if (const int error = sys::change_mode(output.fd_, output.final_mode_); error != 0) {
        return error;
    }
    if (output.unnamed_) {
        if (const int error = name_temporary(output.target_path_, output.fd_, output.temp_path_);
            error != 0) {
            return error;
        }
        output.unnamed_ = false;
    }
    return 0;
}

int commit(Output& output) {
    check(output);
    assert(!output.committed_);
    int error = flush(output.sink_);
    if (const int stopped = stop(*output.writer_); error == 0) {
        error = stopped;
    }
    if (error == 0 && output.room_set_aside_) {
        // The room behind the end goes back to the disk. A run's output is
        // never empty (it holds a line end at least), so this cut never
        // makes ext4 write the file back at its close, as a cut to 0 does.
        const auto end = static_cast<std::int64_t>(sink_position(output.sink_));
        error = sys::truncate_fd(output.fd_, end, end);
    }
    if (error == 0 && output.mode_ == OutputMode::replace) {
        error = finish_temporary(output);
    }
    const int close_error = sys::close_file(output.fd_);
    output.fd_ = -1;
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        return error;
    }
    if (output.mode_ == OutputMode::replace) {
        // The handler must never remove a name that is already the output.
        const CleanupHeld held;
        if (const int rename_error = sys::rename_file(output.temp_path_, output.target_path_);
            rename_error != 0) {
            return rename_error;
        }
        output.temp_path_.clear();
        sys::disarm_cleanup();
    }
    output.committed_ = true;
    check(output);
    return 0;
}

} // namespace run
