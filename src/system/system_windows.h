// The Windows part of the seam's surface: the POSIX names that the Windows C
// runtime lacks, with their meaning there (no owners: every id is 0; no
// sticky or other-writable directories), and the system's UTF-16 texts in
// the form the modules hold them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

// As wide as the runtime's st_uid and st_gid.
using uid_t = short;
using gid_t = short;

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISVTX
#define S_ISVTX 01000
#endif
#ifndef S_IWOTH
#define S_IWOTH 00002
#endif

namespace tirvokal::system {

// The modules hold the system's names and its command line as UTF-8, which
// also carries a surrogate that has no partner (WTF-8: a name of the system
// may hold one), so that every UTF-16 text has one form and comes back
// unchanged; nothing goes through a code page. Throws std::bad_alloc.
std::string utf8_of(std::wstring_view wide);
// The UTF-16 text back. 0, EILSEQ for bytes that are no such form, or ENOMEM.
int utf16_of(std::string_view text, std::wstring& wide);

// A path as the system's calls take it, at any length: as it is where it is
// short, else in the long form ("\\?\C:\dir\name", "\\?\UNC\server\..."),
// which the system takes without its limit of MAX_PATH. 0 or an errno.
int system_path(std::string_view path, std::wstring& wide);

} // namespace tirvokal::system
