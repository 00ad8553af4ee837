// The Windows seam's own helpers for names and files: the errno a Windows
// error stands for, paths as the modules read them, links told and
// followed, the owner-only access list of a new file, and the replace that
// keeps an old file's identity. Private to the system module's Windows
// build. Every name reaches the system through its wide (W) calls.
#pragma once

#include "system/system.h"

#include <windows.h>

#include <string>

namespace tirvokal::system {

// Every sharing: the program's own opens never keep another process out.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno that a Windows error stands for (EIO for one the modules do not
// tell apart), and that of the calling thread's last error.
int errno_of(DWORD error);
int last_errno();

// The runtime descriptor's handle.
HANDLE handle_of(int fd);

// What the file behind a handle is, as the modules read struct stat.
int describe(HANDLE handle, struct stat& info);

// Decodes `text` (utf16_of) into `buffer` of `capacity` units, ended by a
// NUL, without taking memory; false where it is no such form or too long.
bool utf16_into(std::string_view text, wchar_t* buffer, std::size_t capacity);

// A path as the modules' path rules read it, from its drive or server: the
// system's long-path prefix dropped and '/' between its parts
// ("C:/dir/name", "//server/share/name").
std::string portable_path(std::string path);

// The path of the file open as `handle` once every link on the way is
// followed, portable. 0 or an errno: EOPNOTSUPP where the file system gives
// no final path, ENAMETOOLONG where the call cannot hold the path (Wine's
// beyond MAX_PATH).
int final_path_of(HANDLE handle, std::string& path);

// The path a name has from its drive, without following anything, portable.
// 0 or an errno.
int full_path_of(const std::wstring& name, std::string& path);

// Whether a name is a reparse point itself (a symbolic link or a junction
// of the system's own), without following it.
bool is_reparse_point(const std::wstring& name);

// A name that no open finds but that is taken: a symbolic link that leads
// nowhere.
bool leads_nowhere(const std::wstring& name);

// Whether the file system of a file keeps access lists (FAT and exFAT do
// not, and refuse to be given one).
bool keeps_access_lists(HANDLE handle);

// A security descriptor that gives the process's user, as the owner, every
// right on a new file and nobody else any, and that takes nothing from the
// directory: the analogue of mode 0600.
struct OwnerOnly {
    DWORD user[64];        // TOKEN_USER and the SID behind it
    DWORD access_list[64]; // the ACL of one entry
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

// Fills `owner_only` for the process's user. 0 or an errno.
int make_owner_only(OwnerOnly& owner_only);

// The old file `to` replaced by `from`, keeping what makes it that file: its
// attributes, creation time, access list, owner and streams. The old file
// waits under a backup name until the new one has its name. 0 or an errno;
// where the replace failed after the old file went to the backup name and
// it could not have its name back, `kept` names where it is (see
// put_back).
int replace_file(const std::string& from, const std::string& to, std::string& kept);

// The old file, moved to `backup` by a replace that then failed, given its
// name `to` back, unless a file has taken that name meanwhile (another
// writer's, which is not replaced). 0, or the errno of the move, with the
// old file still at `backup`.
int put_back(const std::wstring& backup, const std::wstring& to);

} // namespace tirvokal::system
