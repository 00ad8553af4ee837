// The output file. The result is written to a temporary file beside the
// target and renamed over it only once every byte is out and the file is
// closed, so a failed or interrupted run leaves the old output as it was;
// an old output is replaced durably, so a crash leaves it or the new one. A
// device or FIFO is written as it is, and so is a descriptor of the process
// that the target names (/dev/stdout); a target whose directory refuses new
// files is written in place.
//
// The bytes reach the file through the output's sink, whose full buffers go
// to a writer thread of their own where the output is larger than a buffer;
// a smaller one is written by the caller's thread, which costs no thread.
#pragma once

#include "output/sink.h"
#include "output/temp_file.h"
#include "system/failure.h"
#include "system/file.h"
#include "system/system.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>

namespace tirvokal::output {

class Writer;

enum class OutputMode {
    replace,  // a temporary file beside the target, renamed over it at commit
    in_place, // the target itself, cut to length 0 (its directory refused a temporary file)
    direct,   // a device, a FIFO or an own descriptor: written as it is, never replaced or removed
};

constexpr std::size_t default_output_buffer_size = std::size_t{1} << 20;

// The buffers for an output whose input has `input_size` bytes (-1: not
// known): small for a small input, whose run then maps no memory for them
// (the copy loops' vector kernels want the large ones).
std::size_t output_buffer_size(std::int64_t input_size);

class Output {
public:
    Output();
    Output(Output&& other) noexcept;
    // The output replaced goes as by the destructor: each member lets go of
    // what it held, in the order they are declared.
    Output& operator=(Output&& other) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // Removes the temporary file unless the output was committed.
    ~Output();

    // Creates the output for `name` (the program uses "tirvokal.out"). A
    // symbolic link is followed (in a sticky directory that anyone may write,
    // only one of the caller's or of the directory's owner: EACCES
    // otherwise); an existing file's permission bits, owner and group are
    // kept. Allocation failures are ENOMEM.
    static std::variant<Output, system::Failure> create(const std::string& name,
                                                        std::size_t buffer_size = default_output_buffer_size);

    // Whether the output is written in place over the file `input`: the
    // caller must then read the input whole before begin cuts it.
    bool overwrites(std::optional<system::FileId> input) const;

    // Cuts an output written in place to length 0 (the others start empty).
    // `expected_size` is a guess at the output's size (the input's, say; 0
    // where it is unknown). Where it is larger than the sink's buffer, or
    // unknown, a writer thread takes the full buffers from then on (where
    // none can be had, the caller's thread goes on writing them), and a
    // temporary file of a known size gets space set aside for it where its
    // file system does that cheaply, so that its writes allocate nothing. A
    // smaller output goes out in a write or two of the caller's, where a
    // thread and the space would cost more than they save. The space is a
    // help: a refusal fails nothing. Call once, before anything is written. 0
    // or an errno.
    int begin(std::int64_t expected_size = 0);

    // Where the rewriting writes the output's bytes.
    Sink& sink() { return sink_; }

    OutputMode mode() const { return mode_; }

    // Writes what is buffered, closes and renames into place. Where an old
    // file is replaced (or written in place), the new bytes are on the disk
    // before they get the name and the rename is before this returns, so a
    // crash afterwards finds the old file or the new one, whole. 0 or an
    // errno; every failure but the directory's sync, the last step, keeps the
    // old file.
    int commit();

    // Where the old file's content is after a commit that failed once the
    // old file had left its name, and could not give it back (Windows: a
    // replace that failed half-way while another writer made a new file of
    // the name); empty otherwise.
    const std::string& old_kept_at() const { return old_kept_at_; }

private:
    // The file of the output, opened; its sink and writer come after.
    static std::variant<Output, system::Failure> open(const std::string& name);
    // The temporary file's final mode and owner, and its name for the rename.
    int finish_temporary();
    // The rename over the target, and for a durable output the rename itself
    // on the disk before the run reports success. The directory is opened
    // first, so that a failure still keeps the old file; a failed sync after
    // the rename is reported all the same, the new file then in its place. A
    // directory the user may write but not read (EACCES) cannot be opened to
    // be synced: there the rename reaches the disk with the file system's
    // next commit, and until then a crash leaves the old file, whose data
    // was never in doubt.
    int rename_durably();
    // What the output holds goes: the writer stops, the file is closed, and
    // a temporary file that was not committed is removed, its cleanup
    // disarmed only once the name is gone. An unnamed file goes with its
    // descriptor.
    void release();
    // The invariants below, asserted by every operation.
    void check() const;

    // Invariants:
    // - file_ is open from creation until commit or release; the writer runs
    //   on it exactly while sink_ is open, and sink_ hands its buffers to
    //   writer_.
    // - In replace mode the file is either unnamed (no name until the
    //   commit gives it one) or named temp_.path (temp_file.h), until the
    //   commit; in the other modes it has no temporary name.
    // - Until the commit a temporary file is its owner's alone (mode 0600);
    //   the commit gives it final_mode_, and owner_ and group_ where
    //   keep_owner_.
    // - committed_ is set once, by a commit that succeeded; nothing is written
    //   afterwards.
    // - space_set_aside_ only in replace mode, once begin asked for space on
    //   the disk; the commit gives back what the output did not fill.
    // - durable_ where an old file is replaced (or written in place), never
    //   for a device or FIFO: the writer starts the write-back as it goes,
    //   and the commit syncs the data and the rename. A new file is not
    //   synced.
    //
    // The first four are declared in the order in which they are let go: the
    // sink waits for its writer, the writer writes what it holds to the file,
    // the file closes before its temporary name goes.
    Sink sink_;
    std::unique_ptr<Writer> writer_;
    system::File file_;
    TempName temp_;
    OutputMode mode_ = OutputMode::replace;
    std::string target_path_;
    std::string old_kept_at_;
    dev_t device_ = 0; // of the target, when it exists
    ino_t inode_ = 0;
    mode_t final_mode_ = 0;
    bool keep_owner_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    bool committed_ = false;
    bool space_set_aside_ = false;
    bool durable_ = false;
    std::size_t buffer_size_ = 0; // the sink's: begin starts the writer's thread beyond it
};

} // namespace tirvokal::output
