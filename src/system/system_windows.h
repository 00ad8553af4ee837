// The POSIX names of the seam's surface that the Windows C runtime lacks,
// with their meaning there: no owners (every id is 0), no symbolic links
// (stat_path never reports one), no sticky or other-writable directories.
#pragma once

#include <cstdint>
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
