// The only door to the operating system: thin wrappers around the
// system calls that can fail. One convention holds for every call: it
// returns 0 or a positive errno, and whatever it yields (a descriptor, a
// count) comes through an out parameter. Interrupted calls are retried where
// that is safe. Tests make these calls fail by interposing the C library's
// symbols, so the program's own code paths stay those of a real run.
//
// The surface names no platform: each platform's implementation sits in its
// own file beside this one (system_posix.cpp, system_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include "system/system_windows.h"
#endif

namespace tirvokal::system {

// Which file a descriptor or a name stands for.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// Opens `path` for reading without waiting for a FIFO's writer or a device;
// reads block as usual afterwards.
int open_for_reading(const std::string& path, int& fd);
// Opens `path` (close-on-exec, never as the controlling terminal).
int open_file(const std::string& path, int flags, mode_t mode, int& fd);
// A new file in `directory` that has no name until name_unnamed gives it
// one, readable by its owner only, and that goes when it is closed,
// whatever ends the process; refused where the file system or the system
// lacks it (then fall back to a named file). Windows has no such file: there
// it is a file under a name of its own that carries a delete disposition,
// which nobody else may open and which goes as it is closed.
int open_unnamed(const std::string& directory, int& fd);
// Links the unnamed file open as `fd` under `path`, which must not exist.
int name_unnamed(int fd, const std::string& path);
// A scratch file in `directory` for the program's own bytes, open for
// reading and writing by its owner alone, that has no name (or loses it at
// once) and so goes when it is closed, whatever ends the process.
int open_scratch(const std::string& directory, int& fd);
// Waits until a read of `fd` (a FIFO, a pipe or a device) would not wait:
// data has come, or the end has (a FIFO's writer came and went). A FIFO
// that no writer has opened yet is waited for, as a blocking open would.
int wait_for_data(int fd);
// Asks for a pipe's buffer to hold `size` bytes, so that its writer and the
// program take turns less often; the system may give less or keep its own
// (nothing on Windows, and nothing for what is no pipe).
void widen_pipe(int fd, std::size_t size);
// Whether `fd` is a terminal; never on Windows, whose console is no stream
// that a line could be rewritten on.
bool is_terminal(int fd);
// The width in columns of the terminal on `fd`, 0 where it is not known
// (always on Windows).
std::size_t terminal_width(int fd);

// Reads up to `size` bytes; `count` is 0 at the end.
int read_some(int fd, char* data, std::size_t size, std::size_t& count);
// Reads up to `size` bytes at `offset`, leaving the file offset alone;
// `count` is 0 at the end.
int read_at(int fd, char* data, std::size_t size, std::int64_t offset, std::size_t& count);
// Writes every byte; a write that takes none means the device is full.
int write_all(int fd, const char* data, std::size_t size);
int close_file(int fd);
// Cuts the file to `length` bytes and moves its offset to `offset`.
int truncate_fd(int fd, std::int64_t length, std::int64_t offset);
// Sets space aside on the disk for the file's first `length` bytes without
// changing its size, where the file system does that without writing
// anything (ENOTSUP elsewhere): the writes into that space then allocate
// nothing themselves. Space behind the file's end stays set aside until the
// file is cut (truncate_fd, even to its own length).
int reserve_space(int fd, std::int64_t length);
// Returns once the file's bytes, and what reading them back needs (its
// size), are on the disk: a file renamed afterwards has them under its new
// name after a crash too. A file system that keeps nothing to sync (EINVAL
// from the system) is no failure.
int sync_data(int fd);
// Starts writing the file's bytes [offset, offset + length) back to the disk
// and returns without waiting for them, so a later sync_data finds less to
// do. ENOTSUP where the system or the file system has no such request; a
// failed write-back that it reports is the write's failure.
int start_write_back(int fd, std::int64_t offset, std::int64_t length);
// Opens the directory `path` for sync_directory (ENOTSUP on Windows, whose
// moves are written through to the disk themselves).
int open_directory(const std::string& path, int& fd);
// Returns once the names in the directory open as `fd` are on the disk: a
// rename into it holds after a crash. A file system that cannot sync a
// directory (EINVAL) is no failure.
int sync_directory(int fd);

// The extended attributes of a file: the names of those at `path` (each
// ended by a NUL), the value of one, and the setting of one on the file open
// as `fd`. ENOTSUP where the file system or the system has none.
int list_attributes(const std::string& path, std::string& names);
int read_attribute(const std::string& path, const std::string& name, std::string& value);
int write_attribute(int fd, const std::string& name, const std::string& value);

int stat_fd(int fd, struct stat& info);
// The size of a block device, found by where it ends; the offset goes back to
// its start.
int device_size(int fd, std::int64_t& size);
// lstat or stat of a path.
int stat_path(const std::string& path, struct stat& info, bool follow_links);
// Where the symbolic link at `path` leads, as a path from the working
// directory: a relative target is taken from the link's directory.
int read_link(const std::string& path, std::string& target);
// The descriptor of this process that `path` names, as /dev/fd/N,
// /proc/self/fd/N and /proc/thread-self/fd/N do (and /dev/stdout and
// /dev/stderr through their links to them), or -1 for any other path
// (always on Windows). Such a name, followed as a link, gives the file's own
// name or none at all (a pipe's "pipe:[N]"), never the open file itself.
int own_descriptor(const std::string& path);
// A second descriptor of the open file behind `fd`, sharing its offset and
// flags, closed on exec.
int duplicate_descriptor(int fd, int& copy);
// Whether the effective user may write `path`.
int may_write(const std::string& path);
int change_mode(int fd, mode_t mode);
int change_owner(int fd, uid_t owner, gid_t group);
// Renames `from` over `to`. 0 or an errno; where a replace failed after the
// old file had left its name and it could not have it back (Windows: another
// writer made a new one meanwhile), `kept` names where the old file is now.
int rename_file(const std::string& from, const std::string& to, std::string& kept);
int remove_file(const std::string& path);

// A text of the command line in the form an input of bytes is searched for
// it: on POSIX its bytes as given; on Windows, whose command line the
// modules hold as UTF-8 (utf8_of), its exact form in the ANSI code page, none
// where a character has none there (no look-alike stands in). For an input
// of UTF-16 the text itself is the UTF-8 form, on every platform. Throws
// std::bad_alloc.
std::optional<std::string> byte_form(std::string_view text);
// A text of the command line as the console shows it: on POSIX as given; on
// Windows in the ANSI code page, as an input's bytes are, each character
// that has no form there as the code page's default character (?). Throws
// std::bad_alloc.
std::string console_form(std::string_view text);

// The text of an errno for the user, static: the C library's, and on
// Windows also for the POSIX errors its runtime has no text of (ELOOP,
// EOPNOTSUPP, ...).
const char* error_text(int error);

// These cannot fail: the process's file creation mask, its effective user,
// and its id.
mode_t creation_mask();
uid_t effective_user();
int process_id();
// How many CPUs the process may run on (at least 1).
std::size_t usable_cpus();

// The temporary file that an interrupt removes before the process ends by
// it: SIGINT, SIGTERM or SIGHUP on POSIX, a console event (Ctrl+C,
// Ctrl+Break, the console closing) on Windows. The cleanup is held while a
// name appears or goes, so an interrupt never acts on half of the change;
// arm it with the cleanup held. A signal that was ignored stays ignored.
// Holds do not nest.
void hold_cleanup();
void release_cleanup();
// With the cleanup held: whether an interrupt came and waits for the
// release, which then ends the process (an ignored signal is none).
bool interrupt_pending();
void arm_cleanup(const std::string& path);
void disarm_cleanup();
bool cleanup_armed();
#ifndef _WIN32
// For a process that calls the engine as a library: its signals stay its
// own. From then on the cleanup is never armed and a hold blocks nothing,
// so runs on several threads at once do not meet in it; cleanup_armed
// stands for the caller's own care. A named temporary file is then left
// behind by a signal that ends the process (an unnamed one never is).
void leave_signals_alone();
#endif
// The progress line that an interrupt erases before the process ends by it:
// `width` columns of standard error (a terminal), blanked by the handler;
// 0 for none. Set by the thread that shows the line, which puts the handler
// in place as arm_cleanup does (nothing on Windows, which shows no line).
void erase_on_interrupt(std::size_t width);
// Around the start of a thread: the thread takes no signal, so every signal
// reaches the main thread and its handler (nothing to do on Windows, whose
// console events run on a thread of their own).
void block_signals_for_new_thread();
void restore_signals_after_new_thread();

} // namespace tirvokal::system
