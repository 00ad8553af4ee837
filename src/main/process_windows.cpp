// The process on Windows: the program's arguments taken from its wide
// command line, as UTF-8 (nothing goes through a code page), with wildcards
// expanded as a shell does elsewhere, and no dialog box from the system for
// a failing drive or a crash; the program only ever reports on its console.
#include "main/main.h"
#include "system/system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Read by the MinGW start-up code: its argv stays as the command line has it.
// The runtime's own expansion differs between runtimes (Wine's expands
// quoted arguments too), so the program expands the arguments itself.
extern "C" {
int _dowildcard = 0;
}

namespace tirvokal::driver {
namespace {

struct Word {
    std::string text;
    bool quoted = false; // some part of it stood between quotes
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The command line split as the C runtime splits it: blanks part the words;
// a quote opens or closes a quoted part; 2n backslashes before a quote give n
// and the quote parts, 2n+1 give n and a literal quote; two quotes within a
// quoted part give a literal quote and close it; other backslashes are
// literal. The program's own name ends at its closing quote or first blank,
// without escapes, and is left out. Every byte the rules look at is ASCII,
// which in UTF-8 never stands inside another character, so the line splits
// as its UTF-16 form would.
std::vector<Word> split_command_line(std::string_view line) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == '"') {
        const std::size_t closing = line.find('"', at + 1);
        at = closing == std::string_view::npos ? line.size() : closing + 1;
    }
    while (at < line.size() && !is_blank(line[at])) {
        ++at;
    }
    std::vector<Word> words;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            return words;
        }
        Word word;
        bool in_quotes = false;
        while (at < line.size() && (in_quotes || !is_blank(line[at]))) {
            const char c = line[at];
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (at < line.size() && line[at] == '\\') {
                    ++backslashes;
                    ++at;
                }
                if (at < line.size() && line[at] == '"') {
                    word.text.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        word.text += '"';
                        ++at;
                    }
                } else {
                    word.text.append(backslashes, '\\');
                }
            } else if (c == '"') {
                word.quoted = true;
                if (in_quotes && at + 1 < line.size() && line[at + 1] == '"') {
                    word.text += '"';
                    ++at;
                }
                in_quotes = !in_quotes;
                ++at;
            } else {
                word.text += c;
                ++at;
            }
        }
        words.push_back(std::move(word));
    }
}

char folded(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The order of a directory listing on Windows: letters without their case,
// then the bytes.
bool listed_before(const std::string& a, const std::string& b) {
    const auto blind_less = [](char x, char y) { return folded(x) < folded(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), blind_less)) {
        return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), blind_less)) {
        return false;
    }
    return a < b;
}

// The names that match a pattern whose last part holds * or ?, each with the
// pattern's directory in front, sorted; none when nothing matches or the
// directory cannot be searched. The system matches the names (without
// their case, and their short names too), as its own commands do.
std::vector<std::string> matching_names(const std::string& pattern) {
    std::vector<std::string> names;
    if (pattern.find('\0') != std::string::npos) {
        return names;
    }
    const std::size_t last_separator = pattern.find_last_of("\\/:");
    const std::string directory =
        last_separator == std::string::npos ? "" : pattern.substr(0, last_separator + 1);
    std::wstring wide;
    if (const int error = system::system_path(pattern, wide); error != 0) {
        if (error == ENOMEM) {
            throw std::bad_alloc();
        }
        return names;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    try {
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") {
                names.push_back(directory + system::utf8_of(name));
            }
        } while (FindNextFileW(search, &found) != 0);
    } catch (...) {
        FindClose(search);
        throw;
    }
    FindClose(search);
    std::sort(names.begin(), names.end(), listed_before);
    return names;
}

} // namespace

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    for (Word& word : split_command_line(system::utf8_of(GetCommandLineW()))) {
        const std::size_t last_separator = word.text.find_last_of("\\/:");
        const std::size_t name_at = last_separator == std::string::npos ? 0 : last_separator + 1;
        if (!word.quoted && word.text.find_first_of("*?", name_at) != std::string::npos) {
            std::vector<std::string> names = matching_names(word.text);
            if (!names.empty()) {
                arguments.insert(arguments.end(), std::make_move_iterator(names.begin()),
                                 std::make_move_iterator(names.end()));
                continue;
            }
        }
        arguments.push_back(std::move(word.text));
    }
    return arguments;
}

void prepare_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

} // namespace tirvokal::driver
