// The output file: its mode, how it is created, and its commit or removal.
#include "output/output.h"
#include "output/temp_file.h"
#include "output/writer.h"
#include "system/system.h"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace tirvokal::output {
namespace {

bool refused_by_directory(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

void check([[maybe_unused]] const Output& output) {
    assert(output.committed_ == (output.fd_ < 0));
    assert(output.committed_ || (output.writer_ != nullptr && writes_to(*output.writer_, output.fd_) &&
                                 hands_to(output.sink_, *output.writer_)));
    assert(output.committed_ || output.mode_ != OutputMode::replace ||
           output.temp_.unnamed == output.temp_.path.empty());
    assert(output.temp_.path.empty() || output.mode_ == OutputMode::replace);
    assert(output.temp_.path.empty() || !output.temp_.unnamed);
    assert(output.temp_.path.empty() || system::cleanup_armed());
    assert(!output.committed_ || (output.fd_ < 0 && output.temp_.path.empty()));
    assert(!output.space_set_aside_ || output.mode_ == OutputMode::replace);
}

// What an output holds goes: the writer stops, the file is closed, and a
// temporary file that was not committed is removed, its cleanup disarmed only
// once the name is gone. An unnamed file goes with its descriptor.
void release(Output& output) {
    if (output.writer_) {
        stop(*output.writer_);
    }
    if (output.fd_ >= 0) {
        system::close_file(output.fd_);
        output.fd_ = -1;
    }
    remove_temporary(output.temp_);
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
        temp_ = std::exchange(other.temp_, TempName());
        device_ = other.device_;
        inode_ = other.inode_;
        final_mode_ = other.final_mode_;
        keep_owner_ = other.keep_owner_;
        owner_ = other.owner_;
        group_ = other.group_;
        committed_ = other.committed_;
        space_set_aside_ = other.space_set_aside_;
        buffer_size_ = other.buffer_size_;
    }
    return *this;
}

Output::~Output() {
    release(*this);
}

// The file of the output, opened; its sink and writer come after.
std::variant<Output, system::Failure> open_output(const std::string& name) {
    auto resolved = resolve_target(name);
    if (auto* failure = std::get_if<system::Failure>(&resolved)) {
        return *failure;
    }
    Target& target = std::get<Target>(resolved);
    Output output;
    output.target_path_ = target.path;
    output.device_ = target.info.st_dev;
    output.inode_ = target.info.st_ino;

    if (target.exists && S_ISDIR(target.info.st_mode)) {
        return system::Failure{EISDIR};
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        if (const int error = system::open_file(target.path, O_WRONLY, 0, output.fd_); error != 0) {
            return system::Failure{error};
        }
        output.mode_ = OutputMode::direct;
        return output;
    }
    // An existing file this user may not write is not replaced behind its back.
    if (target.exists) {
        if (const int error = system::may_write(target.path); error != 0) {
            return system::Failure{error};
        }
    }
    // The file is private until the commit, which gives it the old file's
    // mode and owner, or a new file's mode.
    output.final_mode_ = target.exists ? target.info.st_mode & 07777 : 0666 & ~system::creation_mask();
    output.keep_owner_ = target.exists;
    output.owner_ = target.info.st_uid;
    output.group_ = target.info.st_gid;
    output.mode_ = OutputMode::replace;
    const int error = open_temporary(target.path, output.temp_, output.fd_);
    if (error == 0) {
        return output;
    }
    if (!(target.exists && refused_by_directory(error))) {
        return system::Failure{error};
    }

    // The directory takes no new file, but the target itself may be written.
    if (const int open_error = system::open_file(target.path, O_WRONLY, 0, output.fd_); open_error != 0) {
        return system::Failure{open_error};
    }
    output.mode_ = OutputMode::in_place;
    return output;
}

std::size_t output_buffer_size(std::int64_t input_size) {
    constexpr std::int64_t small_input = std::int64_t{16} << 10;
    constexpr std::size_t small_buffer = std::size_t{64} << 10;
    return input_size >= 0 && input_size <= small_input ? small_buffer : default_output_buffer_size;
}

std::variant<Output, system::Failure> create_output(const std::string& name, std::size_t buffer_size) {
    auto opened = open_output(name);
    auto* output = std::get_if<Output>(&opened);
    if (output == nullptr) {
        return opened;
    }
    output->writer_.reset(new (std::nothrow) Writer);
    if (!output->writer_) {
        return system::Failure{ENOMEM};
    }
    if (const int error = open_file_sink(output->sink_, *output->writer_, buffer_size); error != 0) {
        return system::Failure{error};
    }
    // The thread comes with begin_output, where the output is large.
    if (const int error = start_here(*output->writer_, output->fd_); error != 0) {
        return system::Failure{error};
    }
    output->buffer_size_ = buffer_size;
    check(*output);
    return opened;
}

bool overwrites(const Output& output, std::optional<system::FileId> input) {
    return output.mode_ == OutputMode::in_place && input == system::FileId{output.device_, output.inode_};
}

int begin_output(Output& output, std::int64_t expected_size) {
    check(output);
    // An output of unknown size (0) may be large too: it gets the thread.
    const bool small = expected_size > 0 && static_cast<std::uint64_t>(expected_size) <= output.buffer_size_;
    if (!small) {
        // Without a thread the writes go on here, as for a small output.
        (void)start(*output.writer_, output.fd_);
    }
    if (output.mode_ == OutputMode::replace && expected_size > 0 && !small) {
        // Even a refusal may have set part of the space aside (a disk that
        // filled up on the way): the commit gives back whatever there is,
        // unless the file system cannot set any aside (ENOTSUP, which on
        // Linux is EOPNOTSUPP as well).
        output.space_set_aside_ = system::reserve_space(output.fd_, expected_size) != ENOTSUP;
    }
    return output.mode_ == OutputMode::in_place ? system::truncate_fd(output.fd_, 0, 0) : 0;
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
        system::change_owner(output.fd_, output.owner_, output.group_);
    }
    // After the owner, whose change may clear the set-id bits.
    if (const int error = system::change_mode(output.fd_, output.final_mode_); error != 0) {
        return error;
    }
    return output.temp_.unnamed ? name_temporary(output.target_path_, output.fd_, output.temp_) : 0;
}

int commit(Output& output) {
    check(output);
    assert(!output.committed_);
    int error = flush(output.sink_);
    if (const int stopped = stop(*output.writer_); error == 0) {
        error = stopped;
    }
    if (error == 0 && output.space_set_aside_) {
        // The space behind the end goes back to the disk. A run's output is
        // never empty (it holds a line end at least), so this cut never
        // makes ext4 write the file back at its close, as a cut to 0 does.
        const auto end = static_cast<std::int64_t>(sink_position(output.sink_));
        error = system::truncate_fd(output.fd_, end, end);
    }
    if (error == 0 && output.mode_ == OutputMode::replace) {
        error = finish_temporary(output);
    }
    const int close_error = system::close_file(output.fd_);
    output.fd_ = -1;
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        return error;
    }
    if (output.mode_ == OutputMode::replace) {
        if (const int rename_error = rename_temporary(output.temp_, output.target_path_); rename_error != 0) {
            return rename_error;
        }
    }
    output.committed_ = true;
    check(output);
    return 0;
}

} // namespace tirvokal::output
