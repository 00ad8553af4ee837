// The Windows seam's names and files: paths as the modules read them, links
// told and followed, the owner-only access list of a new file, and the
// replace that keeps an old file's identity.
#include "system/system_windows_files.h"

#include <aclapi.h>
#include <algorithm>
#include <cerrno>
#include <new>

namespace tirvokal::system {

// A path as the modules' path rules read it, from its drive or server: the
// system's long-path prefix dropped and '/' between its parts
// ("C:/dir/name", "//server/share/name").
std::string portable_path(std::string path) {
    if (path.starts_with("\\\\?\\UNC\\")) {
        path.replace(0, 8, "\\\\");
    } else if (path.starts_with("\\\\?\\")) {
        path.erase(0, 4);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

namespace {

// A path from a call that writes one into a buffer and returns its length,
// or the size it needs when the buffer is too small, or 0 on a failure;
// made portable. 0 or an errno.
template <typename Call> int path_from(Call call, std::string& path) {
    try {
        path.assign(MAX_PATH, '\0');
        for (;;) {
            const DWORD length = call(path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return last_errno();
            }
            if (length < path.size()) {
                path.resize(length);
                path = portable_path(std::move(path));
                return 0;
            }
            path.assign(length, '\0');
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

} // namespace

// The path of the file open as `handle` once every link on the way is
// followed. 0 or an errno.
int final_path_of(HANDLE handle, std::string& path) {
    return path_from(
        [handle](char* buffer, DWORD size) {
            return GetFinalPathNameByHandleA(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        },
        path);
}

// The path a name has from its drive, without following anything. 0 or an errno.
int full_path_of(const std::string& name, std::string& path) {
    return path_from(
        [&name](char* buffer, DWORD size) { return GetFullPathNameA(name.c_str(), size, buffer, nullptr); },
        path);
}

bool same_path(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

// A name that no open finds but that is taken: a symbolic link that leads
// nowhere. On NTFS the link itself has attributes. Wine shows a host's
// dangling link to no call, but it keeps a new file of its name from being
// made; a file the probe does make goes again as it is closed.
bool leads_nowhere(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    const HANDLE probe =
        CreateFileA(path.c_str(), DELETE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Whether the file system of a file keeps access lists (FAT and exFAT do
// not, and refuse to be given one).
bool keeps_access_lists(HANDLE handle) {
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0 &&
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

int make_owner_only(OwnerOnly& owner_only) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return last_errno();
    }
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, owner_only.user, sizeof owner_only.user, &size);
    const DWORD token_error = GetLastError();
    CloseHandle(token);
    if (got == 0) {
        return errno_of(token_error);
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(owner_only.user)->User.Sid;
    auto* list = reinterpret_cast<ACL*>(owner_only.access_list);
    if (InitializeAcl(list, sizeof owner_only.access_list, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) == 0 ||
        InitializeSecurityDescriptor(&owner_only.descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorOwner(&owner_only.descriptor, user, FALSE) == 0 ||
        SetSecurityDescriptorDacl(&owner_only.descriptor, TRUE, list, FALSE) == 0 ||
        SetSecurityDescriptorControl(&owner_only.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
        return last_errno();
    }
    owner_only.attributes = {sizeof(SECURITY_ATTRIBUTES), &owner_only.descriptor, FALSE};
    return 0;
}

namespace {

// The attributes of an old file that its replacement takes on. Read-only
// never comes here: such a file is refused before anything is written.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the file `from` the attributes, creation time and access list of the
// file `to`. The system's replace carries these over itself; doing it first
// makes them hold where it does not (Wine's carries none), and a failure
// here leaves both files as they were. 0 or an errno.
int take_identity_of(const std::string& from, const std::string& to) {
    WIN32_FILE_ATTRIBUTE_DATA old{};
    if (GetFileAttributesExA(to.c_str(), GetFileExInfoStandard, &old) == 0) {
        return last_errno();
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error = GetNamedSecurityInfoA(to.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                  nullptr, nullptr, nullptr, nullptr, &descriptor);
        error != ERROR_SUCCESS) {
        return errno_of(error);
    }
    int error = 0;
    const HANDLE handle = CreateFileA(from.c_str(), FILE_WRITE_ATTRIBUTES | WRITE_DAC | READ_CONTROL,
                                      share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_errno();
    } else {
        FILE_BASIC_INFO basic{};
        basic.CreationTime.LowPart = old.ftCreationTime.dwLowDateTime;
        basic.CreationTime.HighPart = static_cast<LONG>(old.ftCreationTime.dwHighDateTime);
        const DWORD attributes = old.dwFileAttributes & kept_attributes;
        basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
        // The list as it is, entries and inheritance alike, as the
        // system's replace copies it.
        if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
            (keeps_access_lists(handle) &&
             SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor) == 0)) {
            error = last_errno();
        }
        CloseHandle(handle);
    }
    LocalFree(descriptor);
    return error;
}

} // namespace

// The old file `to` replaced by `from`, keeping what makes it that file: its
// attributes, creation time, access list, owner and streams. The old file
// waits under a backup name until the new one has its name, so no failure
// on the way loses it. 0 or an errno.
int replace_file(const std::string& from, const std::string& to) {
    if (const int error = take_identity_of(from, to); error != 0) {
        return error;
    }
    const std::string backup = from + ".old";
    if (ReplaceFileA(to.c_str(), from.c_str(), backup.c_str(), 0, nullptr, nullptr) == 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file went to the backup name: it gets its own back.
            MoveFileExA(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        return errno_of(error);
    }
    DeleteFileA(backup.c_str());
    return 0;
}

} // namespace tirvokal::system
