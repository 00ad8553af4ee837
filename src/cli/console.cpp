// The console: bytes to standard output exactly as given, nothing buffered,
// nothing translated. The program never writes to standard error.
#include "cli/cli.h"
#include "cli/console_device.h"

namespace cli {
namespace {

// Process-wide console state: set once a write has failed, or from the start
// when standard output was closed.
bool write_failed = false;

bool write_all(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (!write_console(bytes)) {
        write_failed = true;
        return false;
    }
    return true;
}

} // namespace

void print_line(std::string_view text) {
    // One write for text and line end where the line is short, so a reader
    // sees whole lines.
    if (text.size() <= 4096) {
        char line[4096 + 2];
        text.copy(line, text.size());
        line[text.size()] = '\r';
        line[text.size() + 1] = '\n';
        write_all({line, text.size() + 2});
        return;
    }
    if (write_all(text)) { // a failed write drops the rest of the print
        write_all("\r\n");
    }
}

void print_piece(std::string_view text) {
    write_all(text);
}

void print_empty_line() {
    write_all("\r\n");
}

void print_number(std::int64_t value) {
    print_line(number_form(value));
}

bool console_failed() {
    return write_failed;
}

void mark_console_lost() {
    write_failed = true;
}

std::string number_form(std::int64_t value) {
    // Digits are produced from the magnitude as unsigned, so the smallest value
    // has no overflow.
    std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string form(1, value < 0 ? '-' : ' ');
    while (count > 0) {
        form.push_back(digits[--count]);
    }
    return form;
}

} // namespace cli
