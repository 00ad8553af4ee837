// The system-call seam on Windows: files opened with CreateFileW (every name
// through the wide calls, at any length) and handed out as C runtime
// descriptors, every transfer through ReadFile and WriteFile, symbolic links
// followed to the path the system gives the file in the end, the temporary
// file under a delete disposition until it is named, an old file replaced
// with ReplaceFileW, and a named temporary file's cleanup run by the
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
// before the process ends, in the form the system takes. The lock is held
// by the handler's thread while it removes, and by the program while a name
// appears or goes.
SRWLOCK cleanup_lock = SRWLOCK_INIT;
wchar_t cleanup_path[32768];
// Where arm_cleanup makes the path, under the lock.
wchar_t cleanup_name[32768];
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
        DeleteFileW(cleanup_path);
        armed = false;
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
    return FALSE; // the default handler ends the process
}

// A new file's handle as a runtime descriptor, or EMFILE with the handle
// closed.
int descriptor_of(HANDLE handle, int flags, int& fd) {
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return EMFILE;
    }
    return 0;
}

// Marks the file open as `handle` to go as its last handle closes, or
// takes the mark back. 0 or an errno.
int set_delete_disposition(HANDLE handle, bool doomed) {
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(doomed ? TRUE : FALSE)};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0
               ? 0
               : last_errno();
}

// The program's own name `.tirvokal.PID.KIND.ATTEMPT` in `directory` (as
// the modules give it, "." or ending in '/'), in the form the system takes.
// 0 or an errno.
int own_name_in(const std::string& directory, std::string_view kind, unsigned attempt, std::wstring& name) {
    try {
        std::string path = directory;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') {
            path += '/';
        }
        path += ".tirvokal." + std::to_string(process_id()) + "." + std::string(kind) + "." +
                std::to_string(attempt);
        return system_path(path, name);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

} // namespace

int open_file(const std::string& path, int flags, mode_t mode, int& fd) {
    fd = -1;
    std::wstring name;
    if (const int error = system_path(path, name); error != 0) {
        return error;
    }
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
        CreateFileW(name.c_str(), access, share, security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_errno();
    }
    return descriptor_of(handle, (flags & O_WRONLY) != 0 ? _O_WRONLY : _O_RDONLY, fd);
}

int open_for_reading(const std::string& path, int& fd) {
    // Nothing to wait for at an open on Windows.
    return open_file(path, O_RDONLY, 0, fd);
}

int open_unnamed(const std::string& directory, int& fd) {
    fd = -1;
    // The file is made under a name of its own, its owner's alone and open
    // to nobody else, and marked at once to go with its last handle: a
    // process that is ended (End task, taskkill /F) leaves nothing, as an
    // unnamed file on Linux. It can be neither opened nor replaced by
    // another name while it is marked.
    OwnerOnly owner_only;
    if (const int error = make_owner_only(owner_only); error != 0) {
        return error;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring name;
        if (const int error = own_name_in(directory, "new", attempt, name); error != 0) {
            return error;
        }
        const HANDLE handle = CreateFileW(
            name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | WRITE_DAC | READ_CONTROL,
            FILE_SHARE_DELETE, &owner_only.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return last_errno();
        }
        if (const int error = set_delete_disposition(handle, true); error != 0) {
            // A file system without the mark: the file goes by its name, and
            // a named file takes its place.
            DeleteFileW(name.c_str());
            CloseHandle(handle);
            return error;
        }
        return descriptor_of(handle, _O_WRONLY, fd);
    }
    return EEXIST;
}

int name_unnamed(int fd, const std::string& path) {
    // The mark goes before the move (a file that is to go cannot be given
    // another name), and comes back where the name is refused.
    const HANDLE handle = handle_of(fd);
    std::wstring to;
    if (const int error = system_path(path, to); error != 0) {
        return error;
    }
    if (const int error = set_delete_disposition(handle, false); error != 0) {
        return error;
    }
    std::string current;
    std::wstring from;
    int error = final_path_of(handle, current);
    if (error == 0) {
        error = system_path(current, from);
    }
    if (error == 0 && MoveFileExW(from.c_str(), to.c_str(), 0) == 0) {
        error = last_errno();
    }
    if (error != 0) {
        set_delete_disposition(handle, true);
    }
    return error;
}

int open_scratch(const std::string& directory, int& fd) {
    fd = -1;
    // Made with the mark to go as it is closed, so it never stays.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring name;
        if (const int error = own_name_in(directory, "scratch", attempt, name); error != 0) {
            return error;
        }
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return last_errno();
        }
        return descriptor_of(handle, _O_RDWR, fd);
    }
    return EEXIST;
}

void widen_pipe(int, std::size_t) {}

bool is_terminal(int) {
    return false;
}

std::size_t terminal_width(int) {
    return 0;
}

int own_descriptor(const std::string&) {
    return -1;
}

// Never asked for: no name stands for a descriptor here.
int duplicate_descriptor(int, int& copy) {
    copy = -1;
    return ENOSYS;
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

int sync_data(int fd) {
    return FlushFileBuffers(handle_of(fd)) != 0 ? 0 : last_errno();
}

int start_write_back(int /*fd*/, std::int64_t /*offset*/, std::int64_t /*length*/) {
    return ENOTSUP; // the system writes back on its own
}

int open_directory(const std::string& /*path*/, int& fd) {
    fd = -1;
    return ENOTSUP; // the moves are written through (rename_file)
}

int sync_directory(int /*fd*/) {
    return 0;
}

// The access list and attributes go with the replace (rename_file); there
// are no others to carry.
int list_attributes(const std::string& /*path*/, std::string& names) {
    names.clear();
    return ENOTSUP;
}

int read_attribute(const std::string& /*path*/, const std::string& /*name*/, std::string& value) {
    value.clear();
    return ENOTSUP;
}

int write_attribute(int /*fd*/, const std::string& /*name*/, const std::string& /*value*/) {
    return ENOTSUP;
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
    std::wstring name;
    if (const int error = system_path(path, name); error != 0) {
        return error;
    }
    // The file is looked at through a handle, so that its volume and index
    // are those stat_fd gives for the same file. Every open follows links:
    // a name whose file has another path in the end is reported as a link
    // (read_link gives that path), as is a link that leads nowhere. The
    // paths are compared as they are written, case and all: a link whose
    // target differs from it only in case is a link too, and a plain file
    // whose name has another case on the disk only costs one more turn.
    const HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = last_errno();
        if (!follow_links && error == ENOENT && leads_nowhere(name)) {
            info = {};
            info.st_mode = S_IFLNK | 0777;
            return 0;
        }
        return error;
    }
    int error = describe(handle, info);
    if (error == 0 && !follow_links) {
        std::string final_path;
        std::string full_path;
        if (const int final_error = final_path_of(handle, final_path); final_error != 0) {
            // A name whose final path cannot be had may be a link, which must
            // not be taken for the file it leads to (its replace would lose
            // the link's target): a failure. Only where the file system
            // gives no final path at all is a name that is no link of the
            // system's own (a reparse point) the file itself.
            error = final_error == EOPNOTSUPP && !is_reparse_point(name) ? 0 : final_error;
        } else if (error = full_path_of(name, full_path); error == 0 && final_path != full_path) {
            info.st_mode = S_IFLNK | 0777;
        }
    }
    CloseHandle(handle);
    return error;
}

int read_link(const std::string& path, std::string& target) {
    std::wstring name;
    if (const int error = system_path(path, name); error != 0) {
        return error;
    }
    HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool probe = false;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // A link that leads nowhere: the file it names is made through it
        // to learn its path, and goes again by its handle. Wine reports such
        // a file as one that was there already, so the file is taken for
        // the probe's own where it is empty: none was there a moment ago,
        // and an empty one that came meanwhile loses nothing of its content.
        handle =
            CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_ALWAYS, 0, nullptr);
        LARGE_INTEGER size{};
        probe = handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &size) != 0 && size.QuadPart == 0;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return last_errno();
    }
    const int error = final_path_of(handle, target);
    if (probe) {
        set_delete_disposition(handle, true);
    }
    CloseHandle(handle);
    return error;
}

int may_write(const std::string& path) {
    std::wstring name;
    if (const int error = system_path(path, name); error != 0) {
        return error;
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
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

int rename_file(const std::string& from, const std::string& to, std::string& kept) {
    std::wstring wide_from;
    std::wstring wide_to;
    if (const int error = system_path(from, wide_from); error != 0) {
        return error;
    }
    if (const int error = system_path(to, wide_to); error != 0) {
        return error;
    }
    // A move where no file has the name; a replace that keeps the old file's
    // identity where one has (also one that came in the meantime).
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        return errno_of(error);
    }
    return replace_file(from, to, kept);
}

int remove_file(const std::string& path) {
    std::wstring name;
    if (const int error = system_path(path, name); error != 0) {
        return error;
    }
    return DeleteFileW(name.c_str()) != 0 ? 0 : last_errno();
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
    // Called with the cleanup held, so the handler sees the name whole. The
    // name is made ready for the system here, in its long form (the
    // handler's path is whole at any length), without taking memory.
    armed = false;
    constexpr std::size_t capacity = std::size(cleanup_path);
    if (!utf16_into(path, cleanup_name, capacity)) {
        return; // cannot happen: the file could not have been created
    }
    const DWORD length = GetFullPathNameW(cleanup_name, capacity, cleanup_path, nullptr);
    if (length == 0 || length >= capacity) {
        return;
    }
    std::wstring_view prefix = L"\\\\?\\";
    std::wstring_view rest(cleanup_path, length);
    if (rest.starts_with(L"\\\\?\\") || rest.starts_with(L"\\\\.\\")) {
        prefix = {};
    } else if (rest.starts_with(L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";
        rest.remove_prefix(2);
    }
    if (prefix.size() + rest.size() >= capacity) {
        return;
    }
    rest.copy(cleanup_name + prefix.size(), rest.size());
    prefix.copy(cleanup_name, prefix.size());
    cleanup_name[prefix.size() + rest.size()] = L'\0';
    std::copy_n(cleanup_name, prefix.size() + rest.size() + 1, cleanup_path);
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
