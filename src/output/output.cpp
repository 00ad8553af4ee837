// The output file: its mode, how it is created, and its commit or removal.
#include "output/output.h"
#include "output/attributes.h"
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

// Opens the target itself for writing, as a file of its own.
int open_target(const std::string& path, system::File& file) {
    int fd = -1;
    if (const int error = system::open_file(path, O_WRONLY, 0, fd); error != 0) {
        return error;
    }
    file = system::File(fd);
    return 0;
}

} // namespace

void Output::check() const {
    assert(committed_ == !file_.is_open());
    assert(committed_ || (writer_ != nullptr && writer_->writes_to(file_.fd()) && sink_.hands_to(*writer_)));
    assert(committed_ || mode_ != OutputMode::replace || temp_.unnamed == temp_.path.empty());
    assert(temp_.path.empty() || mode_ == OutputMode::replace);
    assert(temp_.path.empty() || !temp_.unnamed);
    assert(temp_.path.empty() || system::cleanup_armed());
    assert(!committed_ || temp_.path.empty());
    assert(!space_set_aside_ || mode_ == OutputMode::replace);
    assert(!durable_ || mode_ != OutputMode::direct);
}

void Output::release() {
    if (writer_) {
        writer_->stop();
    }
    sink_ = Sink();
    file_.close();
    remove_temporary(temp_);
}

Output::Output() = default;
Output::Output(Output&& other) noexcept = default;
Output& Output::operator=(Output&& other) noexcept = default;

Output::~Output() {
    release();
}

std::variant<Output, system::Failure> Output::open(const std::string& name) {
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
    // Written where the descriptor stands, as a redirection writes: a pipe,
    // a device or a file, which is neither cut nor replaced.
    if (target.descriptor >= 0) {
        int fd = -1;
        if (const int error = system::duplicate_descriptor(target.descriptor, fd); error != 0) {
            return system::Failure{error};
        }
        output.file_ = system::File(fd);
        output.mode_ = OutputMode::direct;
        return output;
    }
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        if (const int error = open_target(target.path, output.file_); error != 0) {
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
    output.durable_ = target.exists;
    int fd = -1;
    const int error = open_temporary(target.path, output.temp_, fd);
    if (error == 0) {
        output.file_ = system::File(fd);
        return output;
    }
    if (!(target.exists && refused_by_directory(error))) {
        return system::Failure{error};
    }

    // The directory takes no new file, but the target itself may be written.
    if (const int open_error = open_target(target.path, output.file_); open_error != 0) {
        return system::Failure{open_error};
    }
    output.mode_ = OutputMode::in_place;
    output.durable_ = true;
    return output;
}

std::size_t output_buffer_size(std::int64_t input_size) {
    constexpr std::int64_t small_input = std::int64_t{16} << 10;
    constexpr std::size_t small_buffer = std::size_t{64} << 10;
    return input_size >= 0 && input_size <= small_input ? small_buffer : default_output_buffer_size;
}

std::variant<Output, system::Failure> Output::create(const std::string& name, std::size_t buffer_size) {
    auto opened = open(name);
    auto* output = std::get_if<Output>(&opened);
    if (output == nullptr) {
        return opened;
    }
    output->writer_.reset(new (std::nothrow) Writer);
    if (!output->writer_) {
        return system::Failure{ENOMEM};
    }
    if (const int error = output->sink_.open_file(*output->writer_, buffer_size); error != 0) {
        return system::Failure{error};
    }
    // The thread comes with begin, where the output is large.
    if (const int error = output->writer_->start_here(output->file_.fd()); error != 0) {
        return system::Failure{error};
    }
    output->buffer_size_ = buffer_size;
    output->check();
    return opened;
}

bool Output::overwrites(std::optional<system::FileId> input) const {
    return mode_ == OutputMode::in_place && input == system::FileId{device_, inode_};
}

int Output::begin(std::int64_t expected_size) {
    check();
    // An output of unknown size (0) may be large too: it gets the thread.
    const bool small = expected_size > 0 && static_cast<std::uint64_t>(expected_size) <= buffer_size_;
    if (durable_) {
        writer_->write_back_behind();
    }
    if (!small) {
        // Without a thread the writes go on here, as for a small
        (void)writer_->start(file_.fd());
    }
    if (mode_ == OutputMode::replace && expected_size > 0 && !small) {
        // Even a refusal may have set part of the space aside (a disk that
        // filled up on the way): the commit gives back whatever there is,
        // unless the file system cannot set any aside (ENOTSUP, which on
        // Linux is EOPNOTSUPP as well).
        space_set_aside_ = system::reserve_space(file_.fd(), expected_size) != ENOTSUP;
    }
    return mode_ == OutputMode::in_place ? system::truncate_fd(file_.fd(), 0, 0) : 0;
}

int Output::finish_temporary() {
    if (keep_owner_) {
        // Only root may give a file away; anyone else keeps the file as
        // created, which is the best an ordinary user can do.
        system::change_owner(file_.fd(), owner_, group_);
    }
    // After the owner, whose change may clear the set-id bits.
    if (const int error = system::change_mode(file_.fd(), final_mode_); error != 0) {
        return error;
    }
    // After the mode, which would change an access list's mask.
    if (keep_owner_) {
        take_attributes(target_path_, file_.fd());
    }
    return temp_.unnamed ? name_temporary(target_path_, file_.fd(), temp_) : 0;
}

int Output::rename_durably() {
    system::File directory;
    if (durable_) {
        int fd = -1;
        const int error = system::open_directory(directory_holding(target_path_), fd);
        if (error != 0 && error != ENOTSUP && error != EACCES) {
            return error;
        }
        directory = system::File(fd);
    }
    int error = rename_temporary(temp_, target_path_, old_kept_at_);
    if (error == 0 && directory.is_open()) {
        error = system::sync_directory(directory.fd());
    }
    // Read, never written: its close has nothing left to lose.
    return error;
}

int Output::commit() {
    check();
    assert(!committed_);
    int error = sink_.flush();
    if (const int stopped = writer_->stop(); error == 0) {
        error = stopped;
    }
    if (error == 0 && space_set_aside_) {
        // The space behind the end goes back to the disk. A run's output is
        // never empty (it holds a line end at least), so this cut never
        // makes ext4 write the file back at its close, as a cut to 0 does.
        const auto end = static_cast<std::int64_t>(sink_.position());
        error = system::truncate_fd(file_.fd(), end, end);
    }
    if (error == 0 && mode_ == OutputMode::replace) {
        error = finish_temporary();
    }
    if (error == 0 && durable_) {
        // The bytes on the disk before the name: a crash after the rename
        // would otherwise find the name on a file whose data never came.
        error = system::sync_data(file_.fd());
    }
    const int close_error = file_.close();
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        return error;
    }
    if (mode_ == OutputMode::replace) {
        if (const int rename_error = rename_durably(); rename_error != 0) {
            return rename_error;
        }
    }
    committed_ = true;
    check();
    return 0;
}

} // namespace tirvokal::output
