// The Windows seam's names and files: paths in the form the system takes at
// any length and as the modules read them, links told and followed, the
// owner-only access list of a new file, and the replace that keeps an old
// file's identity.
#include "system/system_windows_files.h"

#include <aclapi.h>
#include <algorithm>
#include <cerrno>
#include <new>

namespace tirvokal::system {
namespace {

// From this length on a path takes the long form: the system's limit is
// MAX_PATH with its NUL, and 12 less for a directory, which must have space
// for a name of 8.3 in it.
constexpr std::size_t long_form_from = MAX_PATH - 12;

// A text from a call that writes one into a buffer and returns its length,
// or the size it needs (with the NUL) when the buffer is too small, or 0 on
// a failure. 0 or an errno.
template <typename Call> int wide_result(Call call, std::wstring& text) {
    try {
        text.assign(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
            if (length == 0) {
                return last_errno();
            }
            if (length < text.size()) {
                text.resize(length);
                return 0;
            }
            text.assign(length, L'\0');
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int full_path(const std::wstring& name, std::wstring& full) {
    return wide_result([&name](wchar_t* buffer,
                               DWORD size) { return GetFullPathNameW(name.c_str(), size, buffer, nullptr); },
                       full);
}

} // namespace

int system_path(std::string_view path, std::wstring& wide) {
    // No name of the system holds a NUL.
    if (path.find('\0') != std::string_view::npos) {
        return ENOENT;
    }
    if (const int error = utf16_of(path, wide); error != 0) {
        return error;
    }
    if (wide.empty() || wide.starts_with(L"\\\\?\\")) {
        return 0;
    }
    // A short name may still be long from the drive on: what counts is the
    // path the system makes of it with the working directory.
    std::wstring full;
    if (full_path(wide, full) != 0 || full.size() < long_form_from) {
        return 0; // the call itself tells what is wrong with the name
    }
    try {
        if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
            wide = std::move(full);
        } else if (full.starts_with(L"\\\\")) {
            wide = L"\\\\?\\UNC\\" + full.substr(2);
        } else {
            wide = L"\\\\?\\" + full;
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

std::string portable_path(std::string path) {
    if (path.starts_with("\\\\?\\UNC\\")) {
        path.replace(0, 8, "\\\\");
    } else if (path.starts_with("\\\\?\\")) {
        path.erase(0, 4);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

int final_path_of(HANDLE handle, std::string& path) {
    std::wstring wide;
    if (const int error = wide_result(
            [handle](wchar_t* buffer, DWORD size) {
                return GetFinalPathNameByHandleW(handle, buffer, size,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            },
            wide);
        error != 0) {
        switch (GetLastError()) {
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_PATH_NOT_FOUND:
            return EOPNOTSUPP;
        case ERROR_MORE_DATA:
            // Wine's call holds a path of MAX_PATH at most.
            return ENAMETOOLONG;
        default:
            return error;
        }
    }
    try {
        path = portable_path(utf8_of(wide));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

int full_path_of(const std::wstring& name, std::string& path) {
    std::wstring wide;
    if (const int error = full_path(name, wide); error != 0) {
        return error;
    }
    try {
        path = portable_path(utf8_of(wide));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

bool is_reparse_point(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// On NTFS the link itself has attributes. Wine shows a host's dangling link
// to no call, but it keeps a new file of its name from being made; a file
// the probe does make goes again as it is closed.
bool leads_nowhere(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    const HANDLE probe =
        CreateFileW(name.c_str(), DELETE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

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
int take_identity_of(const std::wstring& from, const std::wstring& to) {
    WIN32_FILE_ATTRIBUTE_DATA old{};
    if (GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &old) == 0) {
        return last_errno();
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error = GetNamedSecurityInfoW(to.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                  nullptr, nullptr, nullptr, nullptr, &descriptor);
        error != ERROR_SUCCESS) {
        return errno_of(error);
    }
    int error = 0;
    const HANDLE handle = CreateFileW(from.c_str(), FILE_WRITE_ATTRIBUTES | WRITE_DAC | READ_CONTROL,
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

// Whether the folder of `name` holds another name that differs from its
// only in case: a folder that tells case apart (Wine shows the host's so),
// where a name that is free for a moment may be taken as that other one.
// The names are listed with the last character of `name` as ?, which
// matches them without their case.
bool has_case_twin(const std::wstring& name) {
    const std::size_t last = name.find_last_of(L"\\/");
    const std::wstring_view own = std::wstring_view(name).substr(last == std::wstring::npos ? 0 : last + 1);
    if (own.empty()) {
        return false;
    }
    std::wstring pattern = name;
    pattern.back() = L'?';
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool twin = false;
    do {
        const std::wstring_view listed = found.cFileName;
        twin =
            listed != own && CompareStringOrdinal(listed.data(), static_cast<int>(listed.size()), own.data(),
                                                  static_cast<int>(own.size()), TRUE) == CSTR_EQUAL;
    } while (!twin && FindNextFileW(search, &found) != 0);
    FindClose(search);
    return twin;
}

} // namespace

int put_back(const std::wstring& backup, const std::wstring& to) {
    return MoveFileExW(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0 ? 0 : last_errno();
}

namespace {

// replace_file, whose texts may throw std::bad_alloc.
int replace_named(const std::string& from, const std::string& to, std::string& kept) {
    std::wstring wide_from;
    std::wstring wide_to;
    std::wstring wide_backup;
    if (const int error = system_path(from, wide_from); error != 0) {
        return error;
    }
    if (const int error = system_path(to, wide_to); error != 0) {
        return error;
    }
    std::string backup = from + ".old";
    if (const int error = system_path(backup, wide_backup); error != 0) {
        return error;
    }
    if (const int error = take_identity_of(wide_from, wide_to); error != 0) {
        return error;
    }
    // The system's replace frees the old file's name for a moment, which
    // the case twin may then stand for: the new file is moved over the old
    // one in one step instead, its identity taken on already.
    if (has_case_twin(wide_to)) {
        return MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                   ? 0
                   : last_errno();
    }
    if (ReplaceFileW(wide_to.c_str(), wide_from.c_str(), wide_backup.c_str(), 0, nullptr, nullptr) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            return errno_of(error);
        }
        // The old file went to the backup name and the new one could not
        // take its place: the old one gets its name back, where nobody has
        // taken it meanwhile; else it stays where it is, and says so.
        if (const int put_error = put_back(wide_backup, wide_to); put_error != 0) {
            kept = std::move(backup);
            return put_error;
        }
        return errno_of(error);
    }
    // The old file's content, now only under the backup name: the one name
    // besides the temporary file's that the program removes.
    DeleteFileW(wide_backup.c_str());
    return 0;
}

} // namespace

int replace_file(const std::string& from, const std::string& to, std::string& kept) {
    try {
        return replace_named(from, to, kept);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

} // namespace tirvokal::system
