// The system-call seam on Windows, where a run cannot show it: the
// temporary file's privacy while it is open (its access list and its share
// mode), and the access list it takes at the commit.
#include "security.h"
#include "system/system.h"

#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// A fresh name in the system's temporary directory, removed at the end.
class TemporaryName {
public:
    TemporaryName() {
        char directory[MAX_PATH + 1];
        const DWORD length = GetTempPathA(sizeof directory, directory);
        EXPECT_GT(length, 0u);
        path_ = std::string(directory, length) + "tirvokal-system-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(GetTickCount64());
    }
    ~TemporaryName() { DeleteFileA(path_.c_str()); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

DWORD error_of_open(const std::string& path, DWORD access) {
    const HANDLE handle =
        CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

TEST(TemporaryFile, IsItsOwnersAloneWhileOpen) {
    const TemporaryName name;
    int fd = -1;
    ASSERT_EQ(tirvokal::system::open_file(name.path(), O_WRONLY | O_CREAT | O_EXCL, 0600, fd), 0);
    // Owned by the user, who alone may do anything with it: exactly so on
    // Windows; Wine keeps the access list as a mode, and shows it with an
    // entry for the system as well.
    const std::string user = security::user();
    const std::string owner_and_list = security::of_file(name.path(), OWNER_SECURITY_INFORMATION);
    EXPECT_EQ(owner_and_list, "O:" + user);
    const std::string access_list = security::of_file(name.path(), DACL_SECURITY_INFORMATION);
    EXPECT_NE(access_list.find("(A;;FA;;;" + user + ")"), std::string::npos) << access_list;
    for (const std::string& trustee : security::trustees(access_list)) {
        EXPECT_TRUE(trustee == user || trustee == "SY") << access_list;
    }
    // Nobody else reads or writes it while it is written ...
    EXPECT_EQ(error_of_open(name.path(), GENERIC_READ), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(error_of_open(name.path(), GENERIC_WRITE), DWORD{ERROR_SHARING_VIOLATION});
    // ... but the console's cleanup may remove it by name.
    EXPECT_EQ(tirvokal::system::remove_file(name.path()), 0);
    EXPECT_EQ(tirvokal::system::close_file(fd), 0);
    EXPECT_EQ(GetFileAttributesA(name.path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TemporaryFile, TakesTheDirectorysAccessListAtTheCommit) {
    const TemporaryName name;
    int fd = -1;
    ASSERT_EQ(tirvokal::system::open_file(name.path(), O_WRONLY | O_CREAT | O_EXCL, 0600, fd), 0);
    EXPECT_EQ(tirvokal::system::change_mode(fd, 0644), 0);
    EXPECT_EQ(tirvokal::system::close_file(fd), 0);
    // No longer shut off from what the directory passes on.
    const std::string access_list = security::of_file(name.path(), DACL_SECURITY_INFORMATION);
    EXPECT_FALSE(access_list.starts_with("D:P")) << access_list;
    EXPECT_EQ(error_of_open(name.path(), GENERIC_READ), DWORD{ERROR_SUCCESS});
}

TEST(TemporaryFile, OthersOpenAnOrdinaryFileAsOnPosix) {
    const TemporaryName name;
    int fd = -1;
    ASSERT_EQ(tirvokal::system::open_file(name.path(), O_WRONLY | O_CREAT | O_EXCL, 0644, fd), 0);
    EXPECT_EQ(error_of_open(name.path(), GENERIC_READ), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(tirvokal::system::close_file(fd), 0);
}

} // namespace
