// The system-call seam on Windows: files opened with CreateFileA (narrow
// names, as the program's arguments are) and handed out as C runtime
// descriptors, every transfer through ReadFile and WriteFile, symbolic links
// followed to the path the system gives the file in the end, an old file
// replaced with ReplaceFileA, and the temporary file's cleanup run by the
// console's control handler (Ctrl+C, Ctrl+Break, the console window closing,
// the user logging off).
#include "system/system.h"
#include "system/system_windows_files.h"

#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <new>

namespace tirvokal::system {
namespace {

constexpr std::size_t largest_transfer = std::size_t{1} << 30;

struct ErrorMeaning {
    DWORD error;
    int errno_value;
};

// The Windows errors the seam's callers tell apart, as the errno values the
// spaces know; any other is an I/O error.
constexpr ErrorMeaning error_meanings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_DIRECTORY, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    // A replace that found the old file held open, or could not move one of
    // the two files; both keep their names.
    {ERROR_UNABLE_TO_REMOVE_REPLACED, EACCES},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT, EACCES},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, EACCES},
};

} // namespace

int errno_of(DWORD error) {
    for (const ErrorMeaning& meaning : error_meanings) {
        if (meaning.error == error) {
            return meaning.errno_value;
        }
    }
    return EIO;
}

int last_errno() {
    return errno_of(GetLastError());
}

HANDLE handle_of(int fd) {
    // The runtime hands the handle out as an integer.
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
}

// What the file behind a handle is, as the modules read struct stat.
int describe(HANDLE handle, struct stat& info) {
    info = {};
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        info.st_mode = type == FILE_TYPE_CHAR ? S_IFCHR : S_IFIFO;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION file;
    if (GetFileInformationByHandle(handle, &file) == 0) {
        return last_errno();
    }
    const bool directory = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool read_only = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.st_mode =
        static_cast<decltype(info.st_mode)>((directory ? S_IFDIR : S_IFREG) | (read_only ? 0444 : 0666));
    info.st_size = static_cast<decltype(info.st_size)>(
        (static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow);
    info.st_dev = static_cast<decltype(info.st_dev)>(file.dwVolumeSerialNumber);
    // The runtime's inode is narrower than the file index; the low bits
    // tell files apart as far as they can.
    info.st_ino = static_cast<decltype(info.st_ino)>(file.nFileIndexLow);
    info.st_nlink = static_cast<decltype(info.st_nlink)>(file.nNumberOfLinks);
    return 0;
}

namespace {

// Process-wide signal state: the temporary file that a console event removes
// before the process ends. The lock is held by the handler's thread while it
// removes, and by the program while a name appears or goes.
SRWLOCK cleanup_lock = SRWLOCK_INIT;
char cleanup_path[32768];
bool armed = false;
bool handler_installed = false;
// Set by the handler before it waits for the lock: the process is ending.
volatile LONG interrupted = 0;

BOOL WINAPI remove_temporary(DWORD) {
    InterlockedExchange(&interrupted, 1);
    AcquireSRWLockExclusive(&cleanup_lock);
    if (armed) {
        // The program's own handle shares deletion: the name goes now, the
        // file with the process.
        DeleteFileA(cleanup_path);
        armed = false;
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
    return FALSE; // the default handler ends the process
}

} // namespace

int open_file(const std::string& path, int flags, mode_t mode, int& fd) {
    fd = -1;
    const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD access = access_mode == O_RDONLY   ? GENERIC_READ
                   : access_mode == O_WRONLY ? GENERIC_WRITE
                                             : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) != 0) {
        disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                      : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                               : OPEN_ALWAYS;
    } else if ((flags & O_TRUNC) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    // Others may read, write, rename and remove the file while it is open,
    // as on POSIX. A new file that is its owner's alone (a mode without
    // group or other bits) is created with an access list to match, and
    // nobody else may open it to read or write while it is open; its
    // removal stays open to the cleanup handler, which removes it by name.
    DWORD share = share_all;
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (disposition == CREATE_NEW && (mode & 077) == 0) {
        if (const int error = make_owner_only(owner_only); error != 0) {
            return error;
        }
        share = FILE_SHARE_DELETE;
        security = &owner_only.attributes;
        access |= WRITE_DAC | READ_CONTROL; // for change_mode at the commit
    }
    const HANDLE handle =
        CreateFileA(path.c_str(), access, share, security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_errno();
    }
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                           (flags & O_WRONLY) != 0 ? _O_WRONLY : _O_RDONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    return 0;
}

int open_for_reading(const std::string& path, int& fd) {
    // Nothing to wait for at an open on Windows.
    return open_file(path, O_RDONLY, 0, fd);
}

int open_unnamed(const std::string&, int& fd) {
    fd = -1;
    return EOPNOTSUPP;
}

int name_unnamed(int, const std::string&) {
    return EOPNOTSUPP;
}

int open_scratch(const std::string& directory, int& fd) {
    fd = -1;
    char name[MAX_PATH];
    if (GetTempFileNameA(directory.c_str(), "tvk", 0, name) == 0) {
        return last_errno();
    }
    // The name goes with the last handle; nobody else may open it meanwhile.
    const HANDLE handle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = last_errno();
        DeleteFileA(name);
        return error;
    }
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR);
    if (fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    return 0;
}

void widen_pipe(int, std::size_t) {}

bool is_terminal(int) {
    return false;
}

std::size_t terminal_width(int) {
    return 0;
}

int wait_for_data(int) {
    // A read of a pipe or a device waits by itself, and an open did not
    // pass over a writer still to come.
    return 0;
}

int read_some(int fd, char* data, std::size_t size, std::size_t& count) {
    count = 0;
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
    if (ReadFile(handle_of(fd), data, wanted, &got, nullptr) == 0) {
        // A pipe whose writer has gone is at its end.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : last_errno();
    }
    count = got;
    return 0;
}

int read_at(int fd, char* data, std::size_t size, std::int64_t offset, std::size_t& count) {
    count = 0;
    const HANDLE handle = handle_of(fd);
    // A read at an offset moves a synchronous handle's position: it is put back.
    LARGE_INTEGER position{};
    if (SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
        return last_errno();
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
    const BOOL read = ReadFile(handle, data, wanted, &got, &at);
    const DWORD read_error = GetLastError();
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    if (read == 0 && read_error != ERROR_HANDLE_EOF) {
        return errno_of(read_error);
    }
    count = read == 0 ? 0 : got;
    return 0;
}

int write_all(int fd, const char* data, std::size_t size) {
    const HANDLE handle = handle_of(fd);
    while (size > 0) {
        const auto chunk = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
        DWORD written = 0;
        if (WriteFile(handle, data, chunk, &written, nullptr) == 0) {
            return last_errno();
        }
        if (written == 0) {
            return ENOSPC;
        }
        data += written;
        size -= written;
    }
    return 0;
}

int close_file(int fd) {
    // Closing the descriptor closes its handle; a failed close tells of data
    // that did not reach the file.
    return ::_close(fd) == 0 ? 0 : EIO;
}

int truncate_fd(int fd, std::int64_t length, std::int64_t offset) {
    const HANDLE handle = handle_of(fd);
    LARGE_INTEGER end{};
    end.QuadPart = length;
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handle) == 0 ||
        SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) == 0) {
        return last_errno();
    }
    return 0;
}

int reserve_space(int /*fd*/, std::int64_t /*length*/) {
    return ENOTSUP; // the writes allocate as they go
}

int stat_fd(int fd, struct stat& info) {
    return describe(handle_of(fd), info);
}

int device_size(int fd, std::int64_t& size) {
    size = 0;
    const __int64 end = ::_lseeki64(fd, 0, SEEK_END);
    if (end < 0 || ::_lseeki64(fd, 0, SEEK_SET) != 0) {
        return EIO;
    }
    size = end;
    return 0;
}

int stat_path(const std::string& path, struct stat& info, bool follow_links) {
    // The file is looked at through a handle, so that its volume and index
    // are those stat_fd gives for the same file. Every open follows links:
    // a name whose file has another path in the end is reported as a link
    // (read_link gives that path), as is a link that leads nowhere.
    const HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = last_errno();
        if (!follow_links && error == ENOENT && leads_nowhere(path)) {
            info = {};
            info.st_mode = S_IFLNK | 0777;
            return 0;
        }
        return error;
    }
    const int error = describe(handle, info);
    // A file system that gives no final path has no links to follow.
    std::string final_path;
    std::string full_path;
    if (error == 0 && !follow_links && final_path_of(handle, final_path) == 0 &&
        full_path_of(path, full_path) == 0 && !same_path(final_path, full_path)) {
        info.st_mode = S_IFLNK | 0777;
    }
    CloseHandle(handle);
    return error;
}

int read_link(const std::string& path, std::string& target) {
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool made = false;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // A link that leads nowhere: the file it names is made through it
        // to learn its path, and goes again.
        handle =
            CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_ALWAYS, 0, nullptr);
        made = handle != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return last_errno();
    }
    const int error = final_path_of(handle, target);
    if (made && error != 0) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(handle);
    if (made && error == 0) {
        DeleteFileA(target.c_str());
    }
    return error;
}

int may_write(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_errno();
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

int change_mode(int fd, mode_t mode) {
    // The temporary file was its owner's alone. Given a mode for others too,
    // it takes the access list that a new file gets in its directory; an old
    // file's own passes to it at the rename (rename_file).
    if ((mode & 077) == 0 || !keeps_access_lists(handle_of(fd))) {
        return 0;
    }
    ACL empty{};
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION) == 0) {
        return last_errno();
    }
    const DWORD error = SetSecurityInfo(handle_of(fd), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &empty, nullptr);
    return error == ERROR_SUCCESS ? 0 : errno_of(error);
}

int change_owner(int, uid_t, gid_t) {
    return 0;
}

int rename_file(const std::string& from, const std::string& to) {
    // A move where no file has the name; a replace that keeps the old file's
    // identity where one has (also one that came in the meantime).
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        return errno_of(error);
    }
    return replace_file(from, to);
}

int remove_file(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0 ? 0 : last_errno();
}

mode_t creation_mask() {
    return 0;
}

uid_t effective_user() {
    return 0;
}

int process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

void arm_cleanup(const std::string& path) {
    // Called with the cleanup held, so the handler sees the name whole.
    if (path.size() >= sizeof cleanup_path) {
        return; // cannot happen: the file could not have been created
    }
    path.copy(cleanup_path, path.size());
    cleanup_path[path.size()] = '\0';
    armed = true;
    if (!handler_installed) {
        handler_installed = SetConsoleCtrlHandler(remove_temporary, TRUE) != 0;
    }
}

void disarm_cleanup() {
    armed = false;
}

bool cleanup_armed() {
    return armed;
}

void erase_on_interrupt(std::size_t) {}

void block_signals_for_new_thread() {}

void restore_signals_after_new_thread() {}

std::size_t usable_cpus() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) == 0 ||
        process_mask == 0) {
        return 1;
    }
    std::size_t count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) {
        ++count;
    }
    return count;
}

void hold_cleanup() {
    AcquireSRWLockExclusive(&cleanup_lock);
}

void release_cleanup() {
    ReleaseSRWLockExclusive(&cleanup_lock);
}

bool interrupt_pending() {
    return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

} // namespace tirvokal::system
