// The line reader on any file: the bytes go to a file, the reader takes them
// back as lines with a block size chosen by the input (so lines cross block
// ends, and lines longer than the block are read back by their place), and the lines must be the model's,
// none holding LF or 0x1A. The same again after reading the file whole, as the in-place output does.
// A file that starts with a byte-order mark gives its units as unit bytes: back as units, its
// lines must be the unit model's.
#include "fuzz_support.h"
#include "models.h"
#include "reading.h"
#include "run/run.h"
#include "text/units.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

const std::string& input_path() {
    static const std::string path = fuzz::scratch_directory("tirvokal-fuzz-reader") + "/input";
    return path;
}

std::vector<std::string> read_lines(const std::string& shown, tirvokal::input::LineReader& reader) {
    std::vector<std::string> lines;
    reading::LineByLine one_by_one(reader);
    for (;;) {
        const reading::LineResult got = one_by_one.next();
        FUZZ_CHECK(got.status != reading::LineStatus::failed,
                   shown + ": read failed, errno " + std::to_string(got.error));
        if (got.status == reading::LineStatus::end) {
            return lines;
        }
        FUZZ_CHECK(got.line.find_first_of(std::string_view("\n\x1a", 2)) == std::string_view::npos,
                   shown + ": line " + fuzz::visible(got.line) + " holds LF or 0x1A");
        lines.emplace_back(got.line);
    }
}

void check_lines(const std::string& shown, const std::vector<std::string>& got,
                 const std::vector<std::string>& expected, const char* how) {
    FUZZ_CHECK(got.size() == expected.size(), shown + " " + how + ": " + std::to_string(got.size()) +
                                                  " lines, the model has " + std::to_string(expected.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i] == expected[i], shown + " " + how + ": line " + std::to_string(i + 1) + " is " +
                                              fuzz::visible(got[i]) + ", the model's " +
                                              fuzz::visible(expected[i]));
    }
}

// Lines of unit bytes as the units they stand for, and the unit model's
// lines as unit bytes would show them, for the comparison.
std::vector<std::string> as_units(const std::vector<std::string>& lines) {
    std::vector<std::string> units;
    for (const std::string& line : lines) {
        std::string bytes(line.size() * tirvokal::text::most_file_bytes_per_unit_byte, '\0');
        const tirvokal::text::Transcoded done = tirvokal::text::encode_units_plain(
            line.data(), line.size(), tirvokal::text::ByteOrder::big, bytes.data());
        FUZZ_CHECK(done.consumed == line.size(), "line " + fuzz::visible(line) + " ends in a cut shape");
        bytes.resize(done.written);
        units.push_back(bytes);
    }
    return units;
}
std::vector<std::string> model_units(std::string_view file) {
    std::vector<std::string> lines;
    for (const std::u16string& line : model::unit_lines_of(file)) {
        std::string bytes;
        for (const char16_t unit : line) {
            bytes += static_cast<char>(unit >> 8);
            bytes += static_cast<char>(unit & 0xFF);
        }
        lines.push_back(bytes);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // 16 bytes (the smallest block) to a little over 1 KiB.
    const std::size_t block_size = 16 + ((std::size_t{data[0]} << 8 | data[1]) % 1024);
    const std::string_view file(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string shown = fuzz::visible(file) + " (block " + std::to_string(block_size) + ")";
    fuzz::write_file(input_path(), file);

    auto opened = tirvokal::input::LineReader::open(input_path(), block_size);
    if (file.empty()) {
        FUZZ_CHECK(std::holds_alternative<tirvokal::system::Failure>(opened),
                   shown + ": an empty file was accepted");
        return 0;
    }
    FUZZ_CHECK(std::holds_alternative<tirvokal::input::LineReader>(opened), shown + ": the file was refused");
    const bool units = tirvokal::text::mark_order(file).has_value();
    const std::vector<std::string> expected = units ? model_units(file) : model::lines_of(file);
    const auto lines_of = [&](tirvokal::input::LineReader& reader) {
        const std::vector<std::string> lines = read_lines(shown, reader);
        return units ? as_units(lines) : lines;
    };
    check_lines(shown, lines_of(std::get<tirvokal::input::LineReader>(opened)), expected, "read by blocks");

    auto again = tirvokal::input::LineReader::open(input_path(), block_size);
    FUZZ_CHECK(std::holds_alternative<tirvokal::input::LineReader>(again), shown + ": the file was refused");
    tirvokal::input::LineReader& whole = std::get<tirvokal::input::LineReader>(again);
    FUZZ_CHECK(whole.read_whole() == 0, shown + ": read_whole failed");
    check_lines(shown, lines_of(whole), expected, "read whole");
    return 0;
}
