// Runs a program in this process's console window, waits for it, and writes
// what the console's screen buffer then holds to a file: one line with the
// buffer's size, the cursor and the window, then every row of the buffer
// with its trailing blanks cut. The console-window tests read it back.
// With --rows, the buffer is made that many rows high first, taller than
// the window as a console's buffer usually is.
//
// screen_dump [--rows ROWS] OUTPUT PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// As the C runtime's command-line parser reads it back.
void append_quoted(std::string& command_line, std::string_view argument) {
    command_line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        command_line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, '\\');
    command_line += '"';
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--rows") {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info;
        const auto rows = static_cast<SHORT>(std::atoi(argv[2]));
        if (GetConsoleScreenBufferInfo(out, &info) == 0 ||
            SetConsoleScreenBufferSize(out, {info.dwSize.X, rows}) == 0) {
            std::fprintf(stderr, "screen_dump: cannot make the buffer %d rows high: error %lu\n", rows,
                         GetLastError());
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fputs("usage: screen_dump [--rows ROWS] OUTPUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    std::string command_line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) {
            command_line += ' ';
        }
        append_quoted(command_line, argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
        std::fprintf(stderr, "screen_dump: cannot start %s: error %lu\n", argv[2], GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);

    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info) == 0) {
        std::fputs("screen_dump: standard output is no console window\n", stderr);
        return 2;
    }
    std::FILE* dump = std::fopen(argv[1], "wb");
    if (dump == nullptr) {
        return 2;
    }
    std::fprintf(dump, "status %lu size %d %d cursor %d %d window %d %d %d %d\n", status, info.dwSize.X,
                 info.dwSize.Y, info.dwCursorPosition.X, info.dwCursorPosition.Y, info.srWindow.Left,
                 info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom);
    std::string row(static_cast<std::size_t>(info.dwSize.X), ' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterA(out, row.data(), static_cast<DWORD>(row.size()), {0, y}, &got);
        std::string_view shown(row.data(), got);
        shown = shown.substr(0, shown.find_last_not_of(' ') + 1);
        std::fprintf(dump, "%.*s\n", static_cast<int>(shown.size()), shown.data());
    }
    return std::fclose(dump) == 0 ? 0 : 2;
}
