// The console: bytes to standard output exactly as given, nothing
// translated, and nothing buffered except the prints the driver holds until
// it releases them (a run's texts in front of its work, in one write).
// The program never writes to standard error.
#include "cli/cli.h"
#include "cli/console_device.h"

#include <cstring>

namespace tirvokal::cli {
namespace {

// Process-wide console state: set once a write has failed, or from the start
// when standard output was closed.
bool write_failed = false;

// Held prints, in a fixed buffer (no allocation, so that the out-of-memory
// line is held like any other): [held, held + held_size) is what is waiting.
bool holding = false;
char held[8192];
std::size_t held_size = 0;

bool write_now(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (!write_console(bytes)) {
        write_failed = true;
        return false;
    }
    return true;
}

bool write_held() {
    const std::string_view bytes{held, held_size};
    held_size = 0;
    return write_now(bytes);
}

bool write_all(std::string_view bytes) {
    if (!holding) {
        return write_now(bytes);
    }
    if (bytes.size() > sizeof held - held_size && !write_held()) {
        return false;
    }
    if (bytes.size() > sizeof held) {
        return write_now(bytes);
    }
    std::memcpy(held + held_size, bytes.data(), bytes.size());
    held_size += bytes.size();
    return true;
}

} // namespace

void hold_console() {
    holding = true;
}

void release_console() {
    holding = false;
    write_held();
}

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
    if (held_size > 0) {
        write_held(); // what is held has not failed yet: it is written first
    }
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

} // namespace tirvokal::cli
