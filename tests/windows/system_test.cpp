// The system-call seam on Windows, where a run cannot show it: the
// temporary file's privacy while it is open (its access list and its share
// mode), the access list it takes at the commit, its delete disposition
// until it is named, the old file given back its name after a replace that
// failed half-way, the system's UTF-16 as the modules hold it, the texts in
// the ANSI code page, and paths in their long form.
#include "security.h"
#include "system/system.h"
#include "system/system_windows_files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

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

// The unnamed file's stand-in: under a name of its own, open to nobody
// else, and gone as it is closed unless it was named first.
TEST(TemporaryFile, GoesAtTheCloseUntilItIsNamed) {
    const TemporaryName directory;
    ASSERT_NE(CreateDirectoryA(directory.path().c_str(), nullptr), 0);
    const auto names = [&directory] {
        std::vector<std::string> listed;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((directory.path() + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != "..") {
                    listed.push_back(name);
                }
            } while (FindNextFileA(search, &found) != 0);
            FindClose(search);
        }
        return listed;
    };
    int fd = -1;
    ASSERT_EQ(tirvokal::system::open_unnamed(directory.path(), fd), 0);
    const std::vector<std::string> while_open = names();
    ASSERT_EQ(while_open.size(), 1u);
    EXPECT_NE(error_of_open(directory.path() + "\\" + while_open[0], GENERIC_READ), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(tirvokal::system::close_file(fd), 0);
    EXPECT_EQ(names(), std::vector<std::string>{});

    ASSERT_EQ(tirvokal::system::open_unnamed(directory.path(), fd), 0);
    EXPECT_EQ(tirvokal::system::write_all(fd, "new", 3), 0);
    ASSERT_EQ(tirvokal::system::name_unnamed(fd, directory.path() + "/named"), 0);
    EXPECT_EQ(tirvokal::system::close_file(fd), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"named"});
    EXPECT_EQ(tirvokal::system::remove_file(directory.path() + "/named"), 0);
    RemoveDirectoryA(directory.path().c_str());
}

// A replace that failed once the old file was under its backup name gives
// it its name back, but not over a file that another writer made meanwhile.
TEST(Replace, OldFileGetsItsNameBackWhereItIsFree) {
    const TemporaryName name;
    const std::string backup = name.path() + ".old";
    const std::wstring wide_backup(backup.begin(), backup.end());
    const std::wstring wide_name(name.path().begin(), name.path().end());
    const auto write = [](const std::string& path, const char* bytes) {
        int fd = -1;
        ASSERT_EQ(tirvokal::system::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, fd), 0);
        ASSERT_EQ(tirvokal::system::write_all(fd, bytes, std::strlen(bytes)), 0);
        ASSERT_EQ(tirvokal::system::close_file(fd), 0);
    };
    write(backup, "old");
    write(name.path(), "theirs");
    EXPECT_EQ(tirvokal::system::put_back(wide_backup, wide_name), EEXIST);
    EXPECT_NE(GetFileAttributesA(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "the old file stays";

    DeleteFileA(name.path().c_str());
    EXPECT_EQ(tirvokal::system::put_back(wide_backup, wide_name), 0);
    EXPECT_EQ(GetFileAttributesA(backup.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(name.path().c_str()), INVALID_FILE_ATTRIBUTES);
}

// Every UTF-16 text has one form in the modules, a surrogate without its
// partner included, and comes back as it was.
TEST(Texts, UnitsComeBackAsTheyWere) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"", ""},
        {L"name.txt", "name.txt"},
        {L"\x0142", "\xC5\x82"},
        {L"\x65E5\x672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {L"a\xD800"
         L"b",
         "a\xED\xA0\x80"
         "b"},
        {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const auto& [wide, text] : cases) {
        EXPECT_EQ(tirvokal::system::utf8_of(wide), text);
        std::wstring back;
        EXPECT_EQ(tirvokal::system::utf16_of(text, back), 0);
        EXPECT_EQ(back, wide) << text;
    }
}

TEST(Texts, BytesThatAreNoSuchFormAreRefused) {
    const std::string refused[] = {
        "\xFF",                     // no UTF-8 byte
        "\xC0\x80",                 // too long a form
        "\xE6\x97",                 // cut short
        "\xF4\x90\x80\x80",         // beyond U+10FFFF
        "\xED\xA0\x80\xED\xB0\x80", // a pair, which has a four-byte form
    };
    for (const std::string& text : refused) {
        std::wstring wide;
        EXPECT_EQ(tirvokal::system::utf16_of(text, wide), EILSEQ) << testing::PrintToString(text);
    }
}

// The texts are compared and shown in the ANSI code page; a character
// without an exact form there has no byte form, and shows as ?.
TEST(Texts, InTheAnsiCodePage) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the cases are those of code page 1252; the ANSI code page here is " << GetACP();
    }
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"", "", ""},
        {"x = y", "x = y", "x = y"},
        {"\xC3\xA9", "\xE9", "\xE9"},                     // é
        {"\xC5\x82", std::nullopt, "?"},                  // ł, whose best fit is l
        {"\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt, "??"}, // 日本
        {"\xEF\xBC\x8A", std::nullopt, "?"},              // ＊, whose best fit is *
        {"a\xED\xA0\x80", std::nullopt, "a?"},            // a surrogate without its partner
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tirvokal::system::byte_form(c.text), c.bytes) << c.shown;
        EXPECT_EQ(tirvokal::system::console_form(c.text), c.shown);
    }
}

// A path as the system's calls take it: as it is while short, else in the
// long form from its drive or server.
TEST(Paths, LongOnesInTheLongForm) {
    std::wstring wide;
    ASSERT_EQ(tirvokal::system::system_path("sub/name.txt", wide), 0);
    EXPECT_EQ(wide, L"sub/name.txt");

    const std::string folder(150, 'f');
    ASSERT_EQ(tirvokal::system::system_path(folder + "/" + folder + "/name.txt", wide), 0);
    EXPECT_TRUE(wide.starts_with(L"\\\\?\\")) << tirvokal::system::utf8_of(wide);
    EXPECT_TRUE(wide.ends_with(L"\\name.txt")) << tirvokal::system::utf8_of(wide);
    EXPECT_EQ(wide.find(L'/'), std::wstring::npos) << tirvokal::system::utf8_of(wide);

    ASSERT_EQ(tirvokal::system::system_path("//server/share/" + folder + "/" + folder, wide), 0);
    EXPECT_TRUE(wide.starts_with(L"\\\\?\\UNC\\server\\share\\")) << tirvokal::system::utf8_of(wide);

    EXPECT_EQ(tirvokal::system::system_path(std::string("a\0b", 3), wide), ENOENT);
    EXPECT_EQ(tirvokal::system::system_path("\xFF", wide), EILSEQ);
}

} // namespace
