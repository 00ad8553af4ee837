// The models: each rule as it reads, one byte or one step at a time.
#include "models.h"

#include "text/text.h"

namespace model {

std::int64_t find_from(std::int64_t start, std::string_view text, std::string_view pattern) {
    const auto n = static_cast<std::int64_t>(text.size());
    const auto m = static_cast<std::int64_t>(pattern.size());
    // An empty pattern is found nowhere, rather than at every position, and a start outside the
    // text gives 0 instead of an error.
    if (n == 0 || m == 0 || start < 1 || start > n || m > n) {
        return 0;
    }
    // The last start at which the pattern still fits is n - m + 1: with 5 bytes and a pattern of
    // 2, that is position 4.
    for (std::int64_t q = start; q <= n - m + 1; ++q) {
        if (text.substr(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(m)) == pattern) {
            return q;
        }
    }
    return 0;
}

std::vector<std::string> lines_of(std::string_view file_bytes) {
    const std::size_t stop = file_bytes.find('\x1a');
    const std::string_view data = file_bytes.substr(0, stop);
    std::vector<std::string> lines;
    std::string line;
    for (const char byte : data) {
        if (byte != '\n') {
            line.push_back(byte);
            continue;
        }
        // A third CR stays in the line: "a\r\r\r\n" gives "a\r".
        for (int dropped = 0; dropped < 2 && !line.empty() && line.back() == '\r'; ++dropped) {
            line.pop_back();
        }
        lines.push_back(line);
        line.clear();
    }
    const bool ends_with_lf = !data.empty() && data.back() == '\n';
    // Data that ends in a byte other than LF leaves `line` non-empty here, so the test for no
    // lines matters only for empty data, which must still give one empty line.
    if (!ends_with_lf && (!line.empty() || lines.empty())) {
        // The order matters: a\r\0\0 becomes a, while a\0\r keeps its NUL and becomes a\0. A tail
        // of NULs alone is still pushed, as an empty line.
        while (!line.empty() && line.back() == '\0') {
            line.pop_back();
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Walks the line from left to right; `pos` is the 1-based place where the next search starts.
// Counts are added to what `counters` already holds, so one object can serve a whole file.
std::string rewrite_line(std::string_view line, std::string_view search, std::string_view find,
                         std::string_view before, std::string_view after, Counters& counters) {
    ++counters.lines_total;
    bool replaced = false;
    std::string current(line);
    std::int64_t pos = 1;
    for (;;) {
        pos = tirvokal::text::find_from(pos, current, search);
        if (pos == 0) {
            return current;
        }
        ++counters.found_count;
        // A replacement that contains `find` can change the choice for later occurrences, because
        // the rebuilt line is searched. A tie chooses `before`; a result of 0 is below any `pos`
        // and so chooses `after`.
        const std::int64_t decision = tirvokal::text::find_from(1, current, find);
        const bool use_before = decision >= pos;
        if (!use_before) {
            ++counters.lines_limit;
        }
        const std::string_view replacement = use_before ? before : after;
        current = tirvokal::text::concatenation(
            tirvokal::text::concatenation(tirvokal::text::left_part(current, pos - 1), replacement),
            tirvokal::text::rest_from(current, pos + tirvokal::text::length(search)));
        // Stepping over the replacement keeps its own text from being searched, so the loop ends
        // even when it contains `search`.
        pos += tirvokal::text::length(replacement);
        ++(use_before ? counters.before_count : counters.after_count);
        if (!replaced) {
            ++counters.lines_found;
            replaced = true;
        }
    }
}

std::string output_of(std::string_view file_bytes, std::string_view search, std::string_view find,
                      std::string_view before, std::string_view after, Counters& counters) {
    std::string output;
    for (const std::string& line : lines_of(file_bytes)) {
        output += rewrite_line(line, search, find, before, after, counters);
        // The last line gets CR LF even if it had no LF in the file.
        output += "\r\n";
    }
    return output;
}

} // namespace model

namespace model {
namespace {

// find-from on units: the 1-based position of the leftmost occurrence at or
// after `start`, or 0.
std::int64_t find_units_from(std::int64_t start, std::u16string_view text, std::u16string_view pattern) {
    const auto n = static_cast<std::int64_t>(text.size());
    const auto m = static_cast<std::int64_t>(pattern.size());
    if (n == 0 || m == 0 || start < 1 || start > n || m > n) {
        return 0;
    }
    for (std::int64_t q = start; q <= n - m + 1; ++q) {
        if (text.substr(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(m)) == pattern) {
            return q;
        }
    }
    return 0;
}

// Traced with search ",", find ";", before "X" and after "Y" on "a,b;c,d": the first comma is at 2
// and the semicolon at 4, so X goes in and `pos` becomes 3; the next comma is at 6, behind the
// semicolon, so Y goes in. The result is "aXb;cYd", with found_count 2 and the other counts 1
// each.
std::u16string rewrite_units_line(std::u16string_view line, std::u16string_view search,
                                  std::u16string_view find, std::u16string_view before,
                                  std::u16string_view after, Counters& counters) {
    ++counters.lines_total;
    bool replaced = false;
    std::u16string current(line);
    std::int64_t pos = 1;
    for (;;) {
        pos = find_units_from(pos, current, search);
        if (pos == 0) {
            return current;
        }
        ++counters.found_count;
        const bool use_before = find_units_from(1, current, find) >= pos;
        if (!use_before) {
            ++counters.lines_limit;
        }
        const std::u16string_view replacement = use_before ? before : after;
        // `pos` counts from 1, substr from 0. The match lies wholly inside `current`, so at +
        // search.size() is at most its size and substr does not throw.
        const auto at = static_cast<std::size_t>(pos - 1);
        current = current.substr(0, at) + std::u16string(replacement) + current.substr(at + search.size());
        pos += static_cast<std::int64_t>(replacement.size());
        ++(use_before ? counters.before_count : counters.after_count);
        if (!replaced) {
            ++counters.lines_found;
            replaced = true;
        }
    }
}

} // namespace

namespace {

// The data's units of a file with a mark: in the file's order behind it, up
// to the first 001A; `stopped` tells whether one came, `rest` where the
// units ended (an odd last byte stands there when the data reached the end).
std::u16string data_units_of(std::string_view file_bytes, bool& stopped, std::size_t& rest) {
    // Any start other than FF FE is read as big-endian; the mark is not checked here, so the
    // caller must pass a file that has one.
    const bool little = file_bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file_bytes[at]); };
    std::u16string data;
    stopped = false;
    rest = 2;
    // A unit needs two bytes: in a file of 5 bytes the loop takes the unit at 2 and ends with
    // `rest` at 4, the place of the odd byte.
    for (; rest + 2 <= file_bytes.size(); rest += 2) {
        const auto unit = static_cast<char16_t>(little ? byte(rest) | byte(rest + 1) << 8
                                                       : byte(rest) << 8 | byte(rest + 1));
        // The whole unit is compared, so a byte 1A inside another unit such as 1A61 does not end
        // the data. `rest` stays on the stopping unit.
        if (unit == 0x1A) {
            stopped = true;
            break;
        }
        data.push_back(unit);
    }
    return data;
}

} // namespace

std::vector<std::u16string> unit_lines_of(std::string_view file_bytes) {
    bool stopped = false;
    std::size_t rest = 0;
    const std::u16string data = data_units_of(file_bytes, stopped, rest);
    std::vector<std::u16string> lines;
    std::u16string line;
    for (const char16_t unit : data) {
        if (unit != u'\n') {
            line.push_back(unit);
            continue;
        }
        for (int dropped = 0; dropped < 2 && !line.empty() && line.back() == u'\r'; ++dropped) {
            line.pop_back();
        }
        lines.push_back(line);
        line.clear();
    }
    if ((data.empty() || data.back() != u'\n') && (!line.empty() || lines.empty())) {
        while (!line.empty() && line.back() == u'\0') {
            line.pop_back();
        }
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string units_output_of(std::string_view file_bytes, std::u16string_view search, std::u16string_view find,
                            std::u16string_view before, std::u16string_view after, Counters& counters) {
    const bool little = file_bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2);
    bool stopped = false;
    std::size_t rest = 0;
    // Called only for `stopped` and `rest`, which unit_lines_of does not hand out.
    data_units_of(file_bytes, stopped, rest);
    std::string output(file_bytes.substr(0, 2));
    const auto put = [&](char16_t unit) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        output += little ? low : high;
        output += little ? high : low;
    };
    for (const std::u16string& each : unit_lines_of(file_bytes)) {
        for (const char16_t unit : rewrite_units_line(each, search, find, before, after, counters)) {
            put(unit);
        }
        put(u'\r');
        put(u'\n');
    }
    // After a stop `rest` is also below the file's size, so without the `stopped` test a byte of
    // the 001A would be written. With nothing replaced, FF FE 61 00 0D gives FF FE 61 00 0D 00 0A
    // 00 0D.
    if (!stopped && rest < file_bytes.size()) {
        output += file_bytes[rest];
    }
    return output;
}

} // namespace model
