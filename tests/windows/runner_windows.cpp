// The child-process runner of the end-to-end tests on Windows: the program
// started with CreateProcessW in a scratch directory, its console bytes read
// from pipes, and what it left behind collected. Names and arguments are
// UTF-8, given to the wide calls; a text that is no UTF-8 stands for bytes of
// the ANSI code page, as a program of that world passes them. A file "mode"
// maps to the read-only attribute, the one permission a Windows file has of
// its own.
#include "runner.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace fs = std::filesystem;
namespace {

// Reads the thread's last error, so it names the right failure only while no later call has
// replaced that value.
[[noreturn]] void fail_system(const std::string& what) {
    throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

// A text of the tests for the wide calls: UTF-8, or else bytes of the ANSI
// code page.
std::wstring wide(std::string_view text) {
    // The conversion call fails on a length of zero, which would otherwise end in the throw below.
    if (text.empty()) {
        return {};
    }
    // Strict UTF-8 goes first: MB_ERR_INVALID_CHARS makes the size 0 for malformed bytes, and only
    // then is the ANSI code page tried. A lone byte E9 is malformed UTF-8, so it takes the second
    // round.
    for (const UINT page : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size =
            MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (size > 0) {
            std::wstring converted(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), converted.data(),
                                size);
            return converted;
        }
    }
    throw std::runtime_error("no wide form of a name");
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), size,
                        nullptr, nullptr);
    return converted;
}

// A long path in the form the system takes at any length.
std::wstring system_form(std::wstring path) {
    // The limit is 248, the length at which CreateDirectoryW stops taking a plain path. The prefix
    // turns off the system's own path parsing, so the path must already be absolute and use
    // backslashes only.
    if (path.size() >= MAX_PATH - 12 && !path.starts_with(L"\\\\?\\")) {
        path.insert(0, L"\\\\?\\");
    }
    return path;
}

// An empty name stands for the directory itself. Slashes are turned before system_form runs,
// because a prefixed path does not accept them as separators.
std::wstring joined(const fs::path& directory, std::string_view name) {
    std::wstring path = directory.wstring();
    if (!name.empty()) {
        path += L'\\';
        path += wide(name);
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return system_form(std::move(path));
}

std::string shown(const std::wstring& path) {
    return utf8(path);
}

void make_directories(const std::wstring& path) {
    // The search starts behind the root, "C:\" being 3 characters and "\\?\C:\" 7. For C:\a\b the
    // loop creates C:\a, and the call after it creates C:\a\b.
    const std::size_t drive = path.starts_with(L"\\\\?\\") ? 7 : 3;
    for (std::size_t at = path.find(L'\\', drive); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        // The result is not looked at, since a directory that already exists also counts as a
        // failure here.
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

void set_read_only(const std::wstring& path, bool read_only) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail_system("attributes of " + shown(path));
    }
    // Only the read-only bit changes; the file's other attributes are carried over.
    const DWORD wanted =
        read_only ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (wanted != attributes && SetFileAttributesW(path.c_str(), wanted) == 0) {
        fail_system("set attributes of " + shown(path));
    }
}

std::vector<std::wstring> names_in(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        fail_system("list " + shown(directory));
    }
    // The first entry is already in found when the loop begins, hence the test at the end.
    do {
        const std::wstring_view name = found.cFileName;
        // remove_tree descends into every name returned here, so letting these two through would
        // make it recurse without end.
        if (name != L"." && name != L"..") {
            names.emplace_back(name);
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return names;
}

void remove_tree(const std::wstring& given) {
    // Applied again at each level, since a child's path may cross the length limit where its
    // parent's did not.
    const std::wstring path = system_form(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    // A read-only file cannot be deleted, so the attribute goes first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Children go before their directory, because RemoveDirectoryW takes only an empty one.
        for (const std::wstring& name : names_in(path)) {
            remove_tree(path + L'\\' + name);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with the backslashes in front of a quote (and of the closing
// quote) doubled and the quote escaped.
void append_quoted(std::string& command_line, std::string_view argument) {
    // Quoting is unconditional, so an empty argument still arrives, as "".
    command_line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // For a\"b one backslash is pending at the quote, so three are written and then the
            // quote: the parser reads back one backslash and a literal quote.
            command_line.append(backslashes * 2 + 1, '\\');
        } else {
            // Backslashes before any other character are literal and stay as many as they were.
            command_line.append(backslashes, '\\');
        }
        backslashes = 0;
        command_line += c;
    }
    // An argument ending in one backslash gets two here; a single one would escape the closing
    // quote.
    command_line.append(backslashes * 2, '\\');
    command_line += '"';
}

// Ends at a read of zero bytes, the end of a file, or at a failed read, which is how a pipe
// reports that its last write handle is closed. Both spawn and Scratch::read use it.
void drain(HANDLE pipe, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        into.append(buffer, got);
    }
}

} // namespace

Result spawn(const Scratch& scratch, const Invocation& invocation) {
    Result result;
    // Options this runner cannot honour come back as a spawn_error instead of being ignored.
    if (invocation.stdout_kind != Stdout::pipe || invocation.umask || invocation.file_size_limit ||
        invocation.identity || invocation.watch) {
        result.spawn_error = "not available on Windows";
        return result;
    }
    std::string command_line;
    // CreateProcessW gets no separate application name below, so it takes the program from this
    // first quoted token.
    append_quoted(command_line, TIRVOKAL_PROGRAM);
    for (const std::string& argument : invocation.arguments) {
        command_line += ' ';
        if (invocation.verbatim_arguments) {
            command_line += argument;
        } else {
            append_quoted(command_line, argument);
        }
    }

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (CreatePipe(&out_read, &out_write, &inherited, 0) == 0 ||
        CreatePipe(&err_read, &err_write, &inherited, 0) == 0) {
        fail_system("pipes for the child");
    }
    // Only the write ends are meant for the child, so the read ends are taken out of inheritance.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherited, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into this buffer, so it must be modifiable. The line is converted
    // as a whole: one argument that is not UTF-8 makes the ANSI code page apply to all of them.
    std::wstring wide_command_line = wide(command_line);
    const std::wstring directory = scratch.path().wstring();
    const BOOL started = CreateProcessW(nullptr, wide_command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.c_str(), &startup, &process);
    // Saved before the CloseHandle calls, which could replace it.
    const DWORD start_error = GetLastError();
    // The parent's write ends must be closed before the readers start, or drain would never see
    // the end of the pipes.
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(null_input);
    if (started == 0) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.spawn_error = "CreateProcessW: Windows error " + std::to_string(start_error);
        return result;
    }
    // Both pipes are read while the child runs; otherwise a child that fills one would block on
    // its write and never exit. Each string belongs to its thread until the join.
    std::thread out_reader(drain, out_read, std::ref(result.stdout_bytes));
    std::thread err_reader(drain, err_read, std::ref(result.stderr_bytes));
    const auto timeout = static_cast<DWORD>(invocation.timeout.count());
    if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 127);
        // TerminateProcess only starts the ending, so this waits until the process is really gone.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A reader finishes once every write handle is closed, including those a process started by
    // the child may have inherited. The read ends stay open until then.
    out_reader.join();
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.exited = !result.timed_out;
    // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
    result.status = result.exited ? static_cast<int>(code) : -1;
    return result;
}

Scratch::Scratch() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    // A length above MAX_PATH is the size the buffer would have needed, not a count of characters
    // written.
    if (length == 0 || length > MAX_PATH) {
        fail_system("the temporary directory");
    }
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"tirvokal-e2e-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
        // Creation fails on an existing name, so success means the directory is this object's own.
        // Only a name collision leads to another attempt.
        if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 1000) {
            fail_system("make a scratch directory");
        }
    }
}

Scratch::~Scratch() {
    remove_tree(path_.wstring());
}

void Scratch::write(std::string_view name, std::string_view bytes, mode_t mode) const {
    const std::wstring file = joined(path_, name);
    const std::size_t last_separator = file.rfind(L'\\');
    make_directories(file.substr(0, last_separator));
    // CREATE_ALWAYS is denied on a read-only file, so one left by an earlier write is made
    // writable first.
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
        set_read_only(file, false);
    }
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_system("create " + shown(file));
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        // A write of zero bytes counts as a failure, as the loop would otherwise never advance.
        if (WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
            CloseHandle(handle);
            fail_system("write " + shown(file));
        }
        bytes.remove_prefix(written);
    }
    CloseHandle(handle);
    // Only the owner's write bit counts: 0644 leaves the file writable, 0444 makes it read-only.
    set_read_only(file, (mode & 0200) == 0);
}

std::optional<std::string> Scratch::read(std::string_view name) const {
    const std::wstring file = joined(path_, name);
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // A missing file or a directory gives nullopt, an empty file an empty string; a file that
    // exists but cannot be opened throws.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_system("open " + shown(file));
    }
    std::string bytes;
    drain(handle, bytes);
    CloseHandle(handle);
    return bytes;
}

// Makes one level only, unlike write, and throws if the directory exists. The mode is ignored.
void Scratch::make_directory(std::string_view name, mode_t) const {
    const std::wstring directory = joined(path_, name);
    if (CreateDirectoryW(directory.c_str(), nullptr) == 0) {
        fail_system("make directory " + shown(directory));
    }
}

void Scratch::symlink(std::string_view, std::string_view) const {
    throw std::runtime_error("symbolic links are not made on Windows");
}

void Scratch::set_mode(std::string_view name, mode_t mode) const {
    set_read_only(joined(path_, name), (mode & 0200) == 0);
}

std::vector<std::string> Scratch::listing(std::string_view directory) const {
    std::vector<std::string> names;
    for (const std::wstring& name : names_in(joined(path_, directory))) {
        names.push_back(utf8(name));
    }
    // Sorted by UTF-8 bytes, so the result does not depend on the file system's order.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives a name the form listing returns it in: UTF-8 stays as it is, while on code page 1252 the
// byte E9 becomes C3 A9.
std::string listed_name(std::string_view name) {
    return utf8(wide(name));
}

bool running_as_root() {
    return false;
}

// No identity is offered, matching spawn, which refuses an invocation that carries one.
std::optional<Identity> unprivileged() {
    return std::nullopt;
}

} // namespace e2e
