"""The output of a file rewritten in parts: the parts joined in order into a
new file beside the output, in the kernel, which then takes the output's
name in one rename; over an old file its data is on the disk before the
rename and the rename before the caller learns of success. A failure at any
point leaves the old output as it was and no new file behind.

The target is found as the program finds tirvokal.out: symbolic links
followed as an open follows them, so a link stays and the file it leads to is
replaced; a replaced file keeps its mode, owner and extended attributes; a
FIFO or a device is written directly.
"""

from __future__ import annotations

import errno
import os
import stat
import tempfile

# Errors of copy_file_range that mean "not between these two files": the
# bytes then go through this process.
_NO_KERNEL_COPY = {errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.EBADF, errno.ETXTBSY}
# What a directory says when it does not take an unnamed file.
_NO_UNNAMED_FILE = {errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL}
# Linux's unnamed files; elsewhere the new file has a name from the start.
_UNNAMED = getattr(os, "O_TMPFILE", None)
_LINKS_FOLLOWED = 40
_CHUNK = 1 << 30


def _oserror(code: int, filename: str) -> OSError:
    return OSError(code, os.strerror(code), filename)


def _creation_mask() -> int:
    # Read without setting it, so no other thread sees a changed mask.
    try:
        with open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _resolve(path: str) -> tuple[str, os.stat_result | None]:
    """The file that `path` leads to and its status (None: to be made).

    A link in a sticky directory that anyone may write is followed only when
    it is the caller's or the directory owner's, as the kernel's protection
    of such links has it."""
    for _ in range(_LINKS_FOLLOWED):
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            return path, None
        if not stat.S_ISLNK(info.st_mode):
            return path, info
        directory = os.path.dirname(path) or "."
        holder = os.stat(directory)
        shared = holder.st_mode & stat.S_ISVTX and holder.st_mode & stat.S_IWOTH
        if shared and info.st_uid not in (os.geteuid(), holder.st_uid):
            raise _oserror(errno.EACCES, path)
        path = os.path.join(directory, os.readlink(path))
    raise _oserror(errno.ELOOP, path)


def _copy(source: int, target: int, size: int, name: str, at: int | None) -> None:
    """Copies the first `size` bytes of `source` into `target`: at the
    offset `at`, or where `target` stands (a FIFO, a device). In the kernel
    where the two files allow it."""
    done = 0
    kernel = hasattr(os, "copy_file_range")
    while done < size:
        count = min(size - done, _CHUNK)
        try:
            if kernel:
                copied = os.copy_file_range(source, target, count, done, None if at is None else at + done)
            elif at is None:
                copied = os.write(target, os.pread(source, min(count, 1 << 20), done))
            else:
                copied = os.pwrite(target, os.pread(source, min(count, 1 << 20), done), at + done)
        except OSError as error:
            if kernel and error.errno in _NO_KERNEL_COPY:
                kernel = False
                continue
            if error.filename is None:
                error.filename = name
            raise
        if copied == 0:
            # The part is shorter than it was a moment ago: someone else
            # changed it, and the join would not be the result.
            raise _oserror(errno.EIO, name)
        done += copied


class Output:
    """A new output being filled part by part. Invariants: until commit() or
    discard(), `_fd` is open on the file the parts go to; a replacing output's
    file has no name, or a name of its own (`_temp_name`) beside the target,
    and the target is untouched; a direct output writes into the target."""

    def __init__(self, output: str) -> None:
        target, info = _resolve(os.fspath(output))
        self._target = target
        self._temp_name: str | None = None
        self._direct = False
        if info is not None and stat.S_ISDIR(info.st_mode):
            raise _oserror(errno.EISDIR, target)
        if info is not None and not stat.S_ISREG(info.st_mode):
            # A FIFO or a device: its bytes are the output, as they come.
            self._fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
            self._direct = True
            return
        if info is not None and not os.access(target, os.W_OK, effective_ids=True):
            # A file this user may not write is not replaced behind its back.
            raise _oserror(errno.EACCES, target)
        self._mode = stat.S_IMODE(info.st_mode) if info is not None else 0o666 & ~_creation_mask()
        self._owner = (info.st_uid, info.st_gid) if info is not None else None
        self._old = target if info is not None else None
        directory = os.path.dirname(target) or "."
        try:
            # Without a name, nothing is left behind whatever ends the process.
            if _UNNAMED is None:
                raise _oserror(errno.EOPNOTSUPP, target)
            self._fd = os.open(directory, _UNNAMED | os.O_WRONLY | os.O_CLOEXEC, 0o600)
        except OSError as error:
            if error.errno not in _NO_UNNAMED_FILE:
                error.filename = target
                raise
            try:
                fd, name = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".", dir=directory)
            except OSError as named_error:
                named_error.filename = target
                raise
            self._fd, self._temp_name = fd, name

    def place(self, part: str, size: int, at: int) -> None:
        """Copies the file `part`, of `size` bytes, into the new file at the
        offset `at`, which the parts in front of it fill. Parts may be placed
        side by side, from several threads; a direct output takes them one
        after another, in order, and ignores `at`."""
        with open(part, "rb") as source:
            _copy(source.fileno(), self._fd, size, part, None if self._direct else at)

    @property
    def in_order(self) -> bool:
        """Whether the parts must be placed one after another, in order."""
        return self._direct

    def commit(self) -> None:
        """The new file takes the target's place. Over an old file, durably:
        its data on the disk before it has the name, the rename on the disk
        before success is told, so a crash leaves the old file or the new
        one. A new name has nothing to lose but the run itself, and is not
        waited for, as the program does not wait for it."""
        if self._direct:
            os.close(self._fd)
            self._fd = -1
            return
        durable = self._old is not None
        if durable:
            try:
                # Only root may give a file away; anyone else keeps it as made.
                os.fchown(self._fd, *self._owner)
            except OSError:
                pass
        # After the owner, whose change may clear the set-id bits; the
        # attributes after the mode, which would change an access list's mask.
        os.fchmod(self._fd, self._mode)
        if durable:
            _copy_attributes(self._old, self._fd)
            os.fdatasync(self._fd)
        if self._temp_name is None:
            self._temp_name = _name_unnamed(self._fd, self._target)
        fd, self._fd = self._fd, -1
        os.close(fd)
        directory = os.open(os.path.dirname(self._target) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            try:
                os.rename(self._temp_name, self._target)
            except OSError as error:
                error.filename, error.filename2 = self._target, None
                raise
            self._temp_name = None
            if durable:
                _sync_directory(directory, self._target)
        finally:
            os.close(directory)

    def discard(self) -> None:
        """Closes and removes the new file; the target stays as it was."""
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        if self._temp_name is not None:
            try:
                os.unlink(self._temp_name)
            except FileNotFoundError:
                pass
            self._temp_name = None


def _name_unnamed(fd: int, target: str) -> str:
    """Gives the unnamed file `fd` a name of its own beside `target`."""
    directory = os.path.dirname(target) or "."
    prefix = "." + os.path.basename(target) + "."
    # Through the directory's descriptor, as only that makes os.link call
    # linkat, which follows /proc's link to the file itself.
    holder = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for _ in range(100):
            name = prefix + os.urandom(6).hex()
            try:
                os.link(f"/proc/self/fd/{fd}", name, dst_dir_fd=holder, follow_symlinks=True)
            except FileExistsError:
                continue
            except OSError as error:
                error.filename, error.filename2 = target, None
                raise
            return os.path.join(directory, name)
    finally:
        os.close(holder)
    raise _oserror(errno.EEXIST, target)


def _copy_attributes(old: str, fd: int) -> None:
    """The old file's extended attributes (its access list, user.*, a
    security label) onto the new one. What the file system or the process
    cannot carry over is left, as sed -i leaves it."""
    try:
        names = os.listxattr(old)
    except (OSError, AttributeError):
        return
    for name in names:
        try:
            os.setxattr(fd, name, os.getxattr(old, name))
        except OSError:
            pass


def _sync_directory(directory: int, target: str) -> None:
    try:
        os.fsync(directory)
    except OSError as error:
        # Some file systems cannot sync a directory; what they can do is done.
        if error.errno not in (errno.EINVAL, errno.EBADF, errno.ENOTSUP):
            error.filename = target
            raise
