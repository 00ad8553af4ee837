// What the end-to-end runner does the same on every platform: a run set up
// in its scratch around the platform's spawn, and the byte helpers (escaped
// forms and differences of console and file bytes).
#include "runner.h"

#include <algorithm>

namespace e2e {

// Judges by `listing`, which run() takes after the program is gone; with an empty listing the
// answer is false.
bool Result::temporary_left() const {
    return std::any_of(listing.begin(), listing.end(),
                       [](const std::string& name) { return name.starts_with(temporary_prefix); });
}

// A run that never started or that timed out is named as such before `exited` is looked at, so
// `status` and `signal` count only when neither holds. Tests compare this text whole, as in "exit
// 1".
std::string Result::ending() const {
    if (!spawn_error.empty()) {
        return "not started (" + spawn_error + ")";
    }
    if (timed_out) {
        return "timed out";
    }
    return exited ? "exit " + std::to_string(status) : "signal " + std::to_string(signal);
}

Result run(const Scratch& scratch, const Invocation& invocation) {
    if (invocation.input) {
        scratch.write(invocation.input_name, *invocation.input);
    }
    if (invocation.existing_out) {
        scratch.write(output_name, *invocation.existing_out);
    }
    if (invocation.existing_out_link) {
        scratch.symlink(output_name, *invocation.existing_out_link);
    }
    // Runs after the input and the old output are set up and before the spawn, so it finds those
    // files in place.
    if (invocation.prepare) {
        invocation.prepare(scratch);
    }
    Result result = spawn(scratch, invocation);
    // Read however the run ended, so a killed or timed out run can be checked for what it left.
    result.out = scratch.read(output_name);
    result.listing = scratch.listing();
    return result;
}

// The result is unambiguous, as a backslash is doubled and \x has exactly two digits. The case
// files' unescape() knows no \0, so a zero byte is written \x00 there.
std::string escaped(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : bytes) {
        // Where char is signed, 0xE9 would be negative and `hex[byte >> 4]` would index before the
        // table; unsigned it gives \xE9.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            shown += "\\r";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\0':
            shown += "\\0";
            break;
        case '\\':
            shown += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                shown += "\\x";
                shown += hex[byte >> 4];
                shown += hex[byte & 0xF];
            } else {
                shown += c;
            }
        }
    }
    return shown;
}

namespace {

// The views point into the caller's bytes and keep their LF: "a\nb" gives "a\n" and "b", empty
// bytes give no line.
std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::size_t length = lf == std::string_view::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return lines;
}

} // namespace

// Lines are paired by position, not realigned, so one inserted line can mark all that follow. For
// "a\nb\n" against "a\nc\n" the first difference is byte 2, then come `  a\n`, `- b\n` and `+
// c\n`.
std::string difference(std::string_view expected, std::string_view actual) {
    if (expected == actual) {
        return {};
    }
    // This form of mismatch stops at the shorter end: "ab" against "abc" gives 2, the size of the
    // expected bytes.
    const auto first = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
        expected.begin());
    std::string report = "first difference at byte " + std::to_string(first) + " (expected " +
                         std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
                         "); '-' expected, '+' actual:\n";
    const auto want = lines_of(expected);
    const auto got = lines_of(actual);
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const bool have_want = i < want.size();
        const bool have_got = i < got.size();
        if (have_want && have_got && want[i] == got[i]) {
            report += "  " + escaped(want[i]) + "\n";
            continue;
        }
        if (have_want) {
            report += "- " + escaped(want[i]) + "\n";
        }
        if (have_got) {
            report += "+ " + escaped(got[i]) + "\n";
        }
    }
    return report;
}

testing::AssertionResult same_bytes(std::string_view expected, std::string_view actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << difference(expected, actual);
}

// Drops one closing CRLF, so "a\r\nb\r\n" gives "b". A closing LF without CR stays, and the line
// after it is empty.
std::string last_line(std::string_view console) {
    if (console.ends_with("\r\n")) {
        console.remove_suffix(2);
    }
    const std::size_t lf = console.rfind('\n');
    return std::string(lf == std::string_view::npos ? console : console.substr(lf + 1));
}

} // namespace e2e
