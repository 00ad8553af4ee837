// The positional replacement: the rewritten line and all six counters, on the
// worked examples and against the plain model on random lines and on the
// families where the one-pass rewriting has to reason about `find` (inside a
// replacement, overlapping an occurrence, reaching into it, periodic texts,
// long partial matches); and whole files through rewrite_file, whose fast
// copy of lines without `search` must still rewrite every line end and whose
// long-line path must agree with the model window by window.
#include "models.h"
#include "output/writer.h"
#include "rewrite/rewrite.h"
#include "rewrite/vector_level.h"
#include "run/run.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using namespace std::string_literals;
using run_test::visible;

// The test command runs these tests once more at each narrower vector level
// the machine has (plain, 16-byte, 32-byte), named by
// TIRVOKAL_TEST_VECTOR_LEVEL; a level the machine lacks, or its widest, which
// the run without a level takes, skips them.
class VectorLevelFromEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* const name = std::getenv("TIRVOKAL_TEST_VECTOR_LEVEL");
        if (name == nullptr || *name == '\0') {
            return;
        }
        const std::string_view wanted = name;
        const tirvokal::rewrite::VectorLevel level = wanted == "plain" ? tirvokal::rewrite::VectorLevel::plain
                                                     : wanted == "sse2" ? tirvokal::rewrite::VectorLevel::sse2
                                                     : wanted == "avx2"
                                                         ? tirvokal::rewrite::VectorLevel::avx2
                                                         : tirvokal::rewrite::VectorLevel::avx512;
        if (level > tirvokal::rewrite::best_vector_level()) {
            GTEST_SKIP() << "this machine has no vector level " << wanted;
        }
        if (level == tirvokal::rewrite::best_vector_level()) {
            GTEST_SKIP() << "the vector level " << wanted
                         << " is this machine's widest, which the tests take anyway";
        }
        tirvokal::rewrite::limit_vector_level(level);
    }
};

[[maybe_unused]] const auto* const vector_level_environment =
    ::testing::AddGlobalTestEnvironment(new VectorLevelFromEnvironment);

// Where no test asks for a level, the rewriting takes the widest this build
// and processor have. Its name goes to the log: the sanitize step shows it,
// so that a build without the wide kernels is seen.
TEST(VectorLevel, TheWidestIsTakenWhereNoLevelIsAsked) {
    const char* const asked = std::getenv("TIRVOKAL_TEST_VECTOR_LEVEL");
    if (asked != nullptr && *asked != '\0') {
        GTEST_SKIP() << "a level is asked for";
    }
    const tirvokal::rewrite::VectorLevel best = tirvokal::rewrite::best_vector_level();
    EXPECT_EQ(tirvokal::rewrite::vector_level(), best);
    static constexpr const char* names[] = {"plain", "sse2 (16-byte kernels)", "avx2 (32-byte kernels)",
                                            "avx512 (32-byte kernels, the AVX-512 copy loop)"};
    std::printf("vector level: %s\n", names[static_cast<int>(best)]);
}

std::string describe(std::string_view line, const tirvokal::rewrite::Job& job) {
    return "line " + described(line, run_test::shown_whole) + ", search " + visible(job.search()) +
           ", find " + visible(job.find()) + ", before " + visible(job.before()) + ", after " +
           visible(job.after());
}

// One line through tirvokal::rewrite::rewrite_line (into `output`, emptied first) and
// through the model; both texts and all counters must agree.
::testing::AssertionResult agrees(std::string_view line, const tirvokal::rewrite::Job& job,
                                  tirvokal::output::Sink& output) {
    output.clear();
    tirvokal::rewrite::Counters fast;
    tirvokal::rewrite::Worker worker = run_test::made_worker(job);
    tirvokal::rewrite::rewrite_line(line, worker, fast, output);
    model::Counters slow;
    const std::string expected =
        model::rewrite_line(line, job.search(), job.find(), job.before(), job.after(), slow);
    if (output.contents() == expected && run_test::same_counters(fast, slow)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << describe(line, job) << "\n  rewritten " << described(output.contents(), run_test::shown_whole)
           << " " << visible(fast) << "\n  model     " << described(expected, run_test::shown_whole) << " "
           << visible(slow);
}

struct Example {
    std::string line;
    std::string search, find, before, after;
    std::string rewritten;
    model::Counters counters; // total, lines found, found, limit, after, before
};

TEST(RewriteLine, WorkedExamples) {
    const Example examples[] = {
        {"x = x", "x", "=", "L", "R", "L = R", {1, 1, 2, 1, 1, 1}},
        {"x x", "x", "=", "L", "R", "R R", {1, 1, 2, 2, 2, 0}},
        {"= x", "x", "=", "L", "R", "= R", {1, 1, 1, 1, 1, 0}},
        {"x = ", "x", "=", "L", "R", "L = ", {1, 1, 1, 0, 0, 1}},
        {"a x = x", "x", "=", "L", "R", "a L = R", {1, 1, 2, 1, 1, 1}},
        // Each occurrence is itself the first `find` when it is reached.
        {"x x", "x", "x", "B", "A", "B B", {1, 1, 2, 0, 0, 2}},
        // `before` puts a `find` in front of the later occurrences.
        {"x x =", "x", "=", "=", "R", "= R =", {1, 1, 2, 1, 1, 1}},
        // Occurrences do not overlap; the scan goes on behind the replacement.
        {"aaaa", "aa", "=", "Z", "Z", "ZZ", {1, 1, 2, 2, 2, 0}},
        {"aaa", "aa", "=", "Z", "Z", "Za", {1, 1, 1, 1, 1, 0}},
        {"", "x", "=", "L", "R", "", {1, 0, 0, 0, 0, 0}},
        {"x = x", "x", "", "L", "R", "R = R", {1, 1, 2, 2, 2, 0}},
        {"x = x", "", "=", "L", "R", "x = x", {1, 0, 0, 0, 0, 0}},
        {"", "", "", "L", "R", "", {1, 0, 0, 0, 0, 0}},
        {"a x b x c x", "x", "=", "L", "R", "a R b R c R", {1, 1, 3, 3, 3, 0}},
        {"x x = x", "x", "=", "L", "R", "L L = R", {1, 1, 3, 1, 1, 2}},
        // The occurrence that begins where `find` begins gets `before`; one
        // that `find` reaches into from the front gets `after`.
        {"ab", "a", "ab", "L", "R", "Lb", {1, 1, 1, 0, 0, 1}},
        {"ab", "b", "ab", "L", "R", "aR", {1, 1, 1, 1, 1, 0}},
        // Replacing the only `find` away: the rest get `after`.
        {"xy x", "x", "xy", "L", "R", "Ly R", {1, 1, 2, 1, 1, 1}},
        // An empty replacement: the scan resumes at the bytes behind it, and
        // the removed occurrence can uncover a new `find`.
        {"aab a", "a", "ab", "", "R", "b R", {1, 1, 3, 1, 1, 2}},
        // `after` that makes a `find` out of what is in front of it.
        {"ax x", "x", "a=", "L", "=", "a= =", {1, 1, 2, 2, 2, 0}},
        // Bytes are bytes: NUL and CR match like any other, case matters.
        {"a\0b\0"s, "\0"s, "b", "L", "R", "aLbR", {1, 1, 2, 1, 1, 1}},
        {"X x", "x", "=", "L", "R", "X R", {1, 1, 1, 1, 1, 0}},
    };
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    for (const Example& example : examples) {
        const auto job = run_test::made_job(example.search, example.find, example.before, example.after);
        output.clear();
        tirvokal::rewrite::Counters counters;
        tirvokal::rewrite::Worker worker = run_test::made_worker(*job);
        tirvokal::rewrite::rewrite_line(example.line, worker, counters, output);
        EXPECT_EQ(output.contents(), example.rewritten) << describe(example.line, *job);
        EXPECT_TRUE(run_test::same_counters(counters, example.counters))
            << describe(example.line, *job) << "\n  counted  " << visible(counters) << "\n  expected "
            << visible(example.counters);
    }
}

TEST(RewriteLine, CountersAddUpOverLines) {
    const auto job = run_test::made_job("x", "=", "L", "R");
    tirvokal::rewrite::Worker worker = run_test::made_worker(*job);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters counters;
    for (const std::string_view line : {"x = x", "", "x", "none", "x x ="}) {
        tirvokal::rewrite::rewrite_line(line, worker, counters, output);
    }
    EXPECT_EQ(output.contents(), "L = RRnoneL L =");
    EXPECT_TRUE(run_test::same_counters(counters, {5, 3, 5, 2, 2, 3})) << visible(counters);
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

    std::string text(std::string_view alphabet, std::size_t low, std::size_t high) {
        std::string bytes(between(low, high), '\0');
        for (char& byte : bytes) {
            byte = alphabet[below(alphabet.size())];
        }
        return bytes;
    }

    std::string_view pick(const std::vector<std::string>& choices) { return choices[below(choices.size())]; }

private:
    std::mt19937_64 random_;
};

const std::vector<std::string> alphabets = {"ab", "abc", "a=", "ab\0"s, "a\r", "ab\r\0"s, "xy="};

TEST(RewriteLine, AgreesWithTheModelOnRandomLines) {
    Generator random(0x7e57'0001);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    for (int job_number = 0; job_number < 25000; ++job_number) {
        const std::string_view alphabet = random.pick(alphabets);
        const auto job = run_test::made_job(random.text(alphabet, 0, 4), random.text(alphabet, 0, 4),
                                            random.text(alphabet, 0, 4), random.text(alphabet, 0, 4));
        for (int line = 0; line < 10; ++line) {
            ASSERT_TRUE(agrees(random.text(alphabet, 0, 24), *job, output));
        }
    }
}

// Long lines with one-byte texts, over byte values with and without the high
// bit: the rest of a line behind the last possible `find` is replaced many
// bytes at a time.
TEST(RewriteLine, AgreesOnLongLinesWithOneByteTexts) {
    Generator random(0x7e57'0005);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    const std::vector<std::string> bytes = {"ab",          "aab=",    "a\xff", "\x7f\x80\xff\0"s,
                                            "\x01\0\x80"s, "\xfe\xff"};
    for (int job_number = 0; job_number < 6000; ++job_number) {
        const std::string_view alphabet = random.pick(bytes);
        const auto job = run_test::made_job(random.text(alphabet, 1, 1), random.text(alphabet, 0, 2),
                                            random.text(alphabet, 0, 2),
                                            random.text(alphabet, random.below(4) == 0 ? 0 : 1, 2));
        for (int line = 0; line < 3; ++line) {
            ASSERT_TRUE(agrees(random.text(alphabet, 0, 250), *job, output));
        }
    }
}

// `find` placed inside a replacement, overlapping `search`, or equal to it.
TEST(RewriteLine, AgreesWhereFindMeetsTheReplacementOrTheOccurrence) {
    Generator random(0x7e57'0002);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    for (int job_number = 0; job_number < 20000; ++job_number) {
        const std::string_view alphabet = random.pick(alphabets);
        const std::string search = random.text(alphabet, 1, 3);
        std::string find = random.text(alphabet, 1, 3);
        std::string before = random.text(alphabet, 0, 3);
        std::string after = random.text(alphabet, 0, 3);
        switch (job_number % 5) {
        case 0:
            before = random.text(alphabet, 0, 2) + find + random.text(alphabet, 0, 2);
            break;
        case 1:
            after = random.text(alphabet, 0, 2) + find + random.text(alphabet, 0, 2);
            break;
        case 2: {
            // Shares a piece of `search`: find "ab" against search "b", and so on.
            const std::size_t cut = random.between(0, search.size());
            find = random.below(2) == 0 ? random.text(alphabet, 1, 2) + search.substr(0, cut)
                                        : search.substr(cut) + random.text(alphabet, 1, 2);
            break;
        }
        case 3:
            find = search;
            break;
        default:
            // A prefix of `find` in a replacement, its rest in the line.
            before = random.text(alphabet, 0, 2) + find.substr(0, random.between(0, find.size()));
            after = find.substr(random.between(0, find.size())) + random.text(alphabet, 0, 1);
            break;
        }
        const auto job = run_test::made_job(search, find, before, after);
        for (int line = 0; line < 10; ++line) {
            std::string text = random.text(alphabet, 0, 20);
            // Put `find` and `search` into the line now and then.
            if (random.below(2) == 0) {
                text.insert(random.between(0, text.size()), find);
            }
            if (random.below(2) == 0) {
                text.insert(random.between(0, text.size()), search);
            }
            ASSERT_TRUE(agrees(text, *job, output));
        }
    }
}

// Texts of one byte: every occurrence can overlap the next and every `find`.
TEST(RewriteLine, AgreesOnPeriodicTexts) {
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    const std::vector<std::string> replacements = {"", "a", "b", "aa", "ab", "ba", "aaa"};
    for (std::size_t search_length = 1; search_length <= 4; ++search_length) {
        for (std::size_t find_length = 0; find_length <= 6; ++find_length) {
            for (const std::string& before : replacements) {
                for (const std::string& after : replacements) {
                    const auto job = run_test::made_job(std::string(search_length, 'a'),
                                                        std::string(find_length, 'a'), before, after);
                    for (std::size_t n = 0; n <= 24; ++n) {
                        ASSERT_TRUE(agrees(std::string(n, 'a'), *job, output));
                    }
                    ASSERT_TRUE(agrees("aaaabaaaaab", *job, output));
                }
            }
        }
    }
}

// A long `find` made of the line's own bytes: its partial matches run across
// many occurrences of `search` and their replacements.
TEST(RewriteLine, AgreesWithALongFind) {
    Generator random(0x7e57'0003);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    const std::vector<std::string> periods = {"ab", "aab", "aba", "abb", "aaab", "a"};
    for (int job_number = 0; job_number < 6000; ++job_number) {
        const std::string_view period = random.pick(periods);
        std::string line;
        const std::size_t length = random.between(20, 160);
        while (line.size() < length) {
            line += period;
        }
        // A few flipped bytes break the period here and there.
        for (std::size_t flips = random.below(4); flips > 0; --flips) {
            char& byte = line[random.below(line.size())];
            byte = byte == 'a' ? 'b' : 'a';
        }
        const std::size_t find_length = random.between(10, 50);
        std::string find;
        if (random.below(3) != 0 && line.size() >= find_length) {
            find = line.substr(random.below(line.size() - find_length + 1), find_length);
            if (random.below(2) == 0) {
                char& byte = find[random.below(find.size())];
                byte = byte == 'a' ? 'b' : 'a';
            }
        } else {
            find = random.text("ab", find_length, find_length);
        }
        const std::string search = random.text("ab", 1, 3);
        std::string before = random.text("ab", 0, 3);
        std::string after = random.text("ab", 0, 3);
        if (random.below(3) == 0) {
            before += find.substr(0, random.between(1, find.size()));
        }
        if (random.below(3) == 0) {
            after = find.substr(random.between(0, find.size() - 1)) + after;
        }
        const auto job = run_test::made_job(search, find, before, after);
        ASSERT_TRUE(agrees(line, *job, output));
    }
}

// A long `find` that overlaps itself, met by a partial match at every
// occurrence: the walk into the rest of the line would be |find| bytes long
// each time, so the split tables settle it.
TEST(RewriteLine, AgreesWhereAPartialFindSpansEveryOccurrence) {
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    struct Case {
        std::string line, search, find, before, after;
    };
    const Case cases[] = {
        {std::string(3000, 'x') + "y", "x", std::string(999, 'x') + "y", "x", "x"},
        {std::string(3000, 'x') + "y", "x", std::string(999, 'x') + "y", "", "xx"},
        {std::string(3000, 'x') + "yx", "x", std::string(200, 'x') + "yx", "xy", "x"},
    };
    std::string ab_line;
    for (int i = 0; i < 1500; ++i) {
        ab_line += "ab";
    }
    std::string ab_find;
    for (int i = 0; i < 300; ++i) {
        ab_find += "ab";
    }
    const Case periodic[] = {
        {ab_line + "c", "ab", ab_find + "c", "ab", "ab"},
        {ab_line + "c", "b", ab_find + "c", "b", "a"},
    };
    for (const Case& row : cases) {
        const auto job = run_test::made_job(row.search, row.find, row.before, row.after);
        EXPECT_TRUE(agrees(row.line, *job, output));
    }
    for (const Case& row : periodic) {
        const auto job = run_test::made_job(row.search, row.find, row.before, row.after);
        EXPECT_TRUE(agrees(row.line, *job, output));
    }
}

std::string times(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// A `find` that starts far in front of an occurrence and ends far behind it,
// with another `find` later in the line, so that the straddling one decides:
// found only by a walk of hundreds of bytes, or by the tables. Finds longer
// than a block of the reversed automaton's states, and lines of many blocks.
TEST(RewriteLine, AgreesWhereAFindStraddlesFarAcrossTheOccurrence) {
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    struct Case {
        std::string line, search, find, before, after;
    };
    const std::string x_run = times("x", 3000) + "y";
    const std::string ab_run = times("ab", 1500) + "c";
    const std::string long_run = times("x", 6000) + "y";
    std::string fibonacci = "a";
    for (std::string longer = "ab"; longer.size() < 6000;) {
        std::string next = longer;
        next += fibonacci;
        fibonacci = std::move(longer);
        longer = std::move(next);
    }
    const Case cases[] = {
        {x_run + x_run, "x", times("x", 999) + "y", "x", "x"},
        {x_run + x_run, "x", times("x", 999) + "y", "xx", "x"},
        {x_run + x_run + x_run, "xx", times("x", 2500) + "y", "xx", "y"},
        {ab_run + ab_run, "ab", times("ab", 300) + "c", "ab", "ab"},
        {ab_run + ab_run, "b", times("ab", 300) + "c", "b", "a"},
        {long_run + long_run, "xxxxxxx", times("x", 5000) + "y", "xxxxxxx", "xxxxxxx"},
        {long_run + long_run, "xxxxxxx", times("x", 4500) + "y", "xxxxxxx", "xxx"},
        {fibonacci + fibonacci, "a", fibonacci.substr(1000, 2000), "a", "a"},
        {fibonacci + fibonacci, "ab", fibonacci.substr(100, 4500), "ab", "b"},
    };
    for (const Case& row : cases) {
        const auto job = run_test::made_job(row.search, row.find, row.before, row.after);
        EXPECT_TRUE(agrees(row.line, *job, output));
    }
}

// Long periodic lines bent here and there, with a long `find` taken from them
// (past the block of reversed states, and past a walk's reach), and
// replacements that carry pieces of it.
TEST(RewriteLine, AgreesWithLongFindsOnLongLines) {
    Generator random(0x7e57'0006);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    const std::vector<std::string> periods = {"ab", "aab", "abaab", "a", "aaaab"};
    for (int job_number = 0; job_number < 24; ++job_number) {
        const std::string_view period = random.pick(periods);
        std::string line = times(period, random.between(5000, 9000) / period.size());
        for (std::size_t flips = random.below(6); flips > 0; --flips) {
            char& byte = line[random.below(line.size())];
            byte = byte == 'a' ? 'b' : 'a';
        }
        const std::size_t find_length = random.between(70, 5000);
        std::string find = line.substr(random.below(line.size() - find_length + 1), find_length);
        if (random.below(2) == 0) {
            find.back() = 'c';
            line.insert(random.between(find_length, line.size()), find);
        }
        const std::string search = line.substr(random.below(line.size() - 8), random.between(2, 8));
        std::string before = random.text("ab", 0, 3);
        std::string after = random.text("ab", 0, 3);
        if (random.below(2) == 0) {
            before += find.substr(0, random.between(1, 40));
        }
        if (random.below(2) == 0) {
            after = find.substr(find.size() - random.between(1, 40)) + after;
        }
        const auto job = run_test::made_job(search, find, before, after);
        ASSERT_TRUE(agrees(line, *job, output));
    }
}

// ------------------------------------------------------------ whole files

class RewriteLines : public ::testing::Test {
protected:
    run_test::TempDir dir;
    const std::string path = dir / "input";

    static constexpr std::size_t memory = ~std::size_t{0};

    // The file's bytes read through a reader with `block_size` and rewritten
    // as a run does it (lines longer than the block in windows of
    // `window_size`), against the model's output file; into memory, or into
    // a file through a file sink of `file_buffer` bytes.
    ::testing::AssertionResult
    agrees_on_file(std::string_view bytes, std::size_t block_size, const tirvokal::rewrite::Job& job,
                   std::size_t window_size = tirvokal::rewrite::default_window_size,
                   std::size_t file_buffer = memory) {
        run_test::write_file(path, bytes);
        auto opened = tirvokal::input::LineReader::open(path, block_size);
        if (std::holds_alternative<tirvokal::system::Failure>(opened)) {
            return ::testing::AssertionFailure() << "the open failed";
        }
        tirvokal::input::LineReader& reader = std::get<tirvokal::input::LineReader>(opened);
        tirvokal::rewrite::Counters fast;
        tirvokal::rewrite::Worker worker = run_test::made_worker(job);
        std::string written;
        if (file_buffer == memory) {
            tirvokal::output::Sink output = tirvokal::output::memory_sink();
            if (const int error = tirvokal::run::rewrite_file(reader, worker, fast, output, window_size);
                error != 0) {
                return ::testing::AssertionFailure() << "read failed: " << std::strerror(error);
            }
            written = output.contents();
        } else {
            const std::string output_path = dir / "output";
            const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int error = 0;
            {
                tirvokal::output::Writer writer;
                tirvokal::output::Sink output;
                if (fd < 0 || writer.start(fd) != 0 || output.open_file(writer, file_buffer) != 0) {
                    return ::testing::AssertionFailure() << "no file sink";
                }
                error = tirvokal::run::rewrite_file(reader, worker, fast, output, window_size);
                if (const int failed = output.flush(); failed != 0) {
                    error = failed;
                }
            }
            ::close(fd);
            if (error != 0) {
                return ::testing::AssertionFailure() << "run failed: " << std::strerror(error);
            }
            written = run_test::read_file(output_path);
        }
        model::Counters slow;
        const std::string expected =
            model::output_of(bytes, job.search(), job.find(), job.before(), job.after(), slow);
        if (written == expected && run_test::same_counters(fast, slow)) {
            return ::testing::AssertionSuccess();
        }
        // The first line where they part.
        const std::string_view got = written;
        std::size_t same = 0;
        while (same < got.size() && same < expected.size() && got[same] == expected[same]) {
            ++same;
        }
        const std::size_t from = expected.rfind('\n', same == 0 ? 0 : same - 1);
        const std::size_t shown = from == std::string::npos ? 0 : from + 1;
        return ::testing::AssertionFailure()
               << "file " << described(bytes, run_test::shown_whole) << ", block " << block_size
               << ", search " << visible(job.search()) << ", find " << visible(job.find()) << ", before "
               << visible(job.before()) << ", after " << visible(job.after())
               << "\n  output parts from the model at byte " << same << ":\n  written "
               << visible(got.substr(std::min(shown, got.size()), 80)) << " " << visible(fast)
               << "\n  model   " << visible(std::string_view(expected).substr(shown, 80)) << " "
               << visible(slow);
    }
};

constexpr std::size_t file_block_sizes[] = {16, 17, 64, 4096, tirvokal::input::default_block_size};

TEST_F(RewriteLines, AgreesWithTheModelOnRandomFiles) {
    Generator random(0x7e57'0004);
    const std::vector<std::string> searches = {"a",  "ab",   "b\r",   "\r", "aa",  "aba", "c",
                                               "\n", "\x1a", "a\r\n", "",   "\0"s, "\r\r"};
    const std::vector<std::string> finds = {"", "b", "=", "\r", "ab", "ba", "bb", "\0"s};
    const std::vector<std::string> replacements = {"", "X", "ab", "\r\n", "b", "=", "\r"};
    for (int file = 0; file < 2500; ++file) {
        std::string bytes;
        switch (file % 4) {
        case 0:
            // Any of the bytes that matter, with a data end now and then.
            bytes = random.text("ab\r\n\0=\x1a"s.substr(0, random.below(4) == 0 ? 7 : 6), 1, 400);
            break;
        case 1:
            // Mostly lines without `search`, many line ends of every kind.
            bytes = random.text("bbbbbbbbbbbbcc\r\r\r\n\n\n\na"s, 1, 3000);
            break;
        case 2: {
            // Runs of CR LF lines, copied as they stand, among CR CR LF and LF lines.
            const std::vector<std::string> pieces = {
                "bcb\r\n", "\r\n", "b\r\r\n", "b\n", "ba\r\n", "\r\r\r\n", std::string(70, 'b') + "\r\n",
                "cc"};
            for (std::size_t count = random.between(1, 120); count > 0; --count) {
                bytes += random.pick(pieces);
            }
            break;
        }
        default:
            // Long lines that look like `search` everywhere.
            bytes = std::string(random.between(100, 6000), 'a');
            for (std::size_t marks = random.below(8); marks > 0; --marks) {
                bytes[random.below(bytes.size())] = "b\n"[random.below(2)];
            }
            break;
        }
        const auto job = run_test::made_job(random.pick(searches), random.pick(finds),
                                            random.pick(replacements), random.pick(replacements));
        const std::size_t block_size = file_block_sizes[random.below(std::size(file_block_sizes))];
        ASSERT_TRUE(agrees_on_file(bytes, block_size, *job));
    }
}

// Lines longer than the block go in windows read again from the file: the
// windows here are a few bytes, so occurrences, `find`s reaching from written
// text into an occurrence, CRs of a line end and NULs of the last line all
// fall across window edges; every other file goes to a file through a buffer
// of a few bytes.
TEST_F(RewriteLines, LongLinesInWindowsAgreeWithTheModel) {
    Generator random(0x7e57'0005);
    const std::vector<std::string> searches = {"a", "ab", "aa", "b", "aab", "\r", "=", "ba"};
    const std::vector<std::string> finds = {"", "b", "=", "ab", "aab", "aaaa", "abab", "baa", "aaaaaaab"};
    const std::vector<std::string> replacements = {"", "X", "a", "ab", "=", "aab", "b", "aaaab"};
    const std::string line_alphabets[] = {"aaaab", "aab=\r", "ab\r\0"s, "aaaaaaaab\n", "ab=\n\r\0\x1a"s};
    for (int file = 0; file < 3000; ++file) {
        std::string bytes = random.text(line_alphabets[random.below(std::size(line_alphabets))], 20, 300);
        if (random.below(3) == 0) {
            // A line end of every kind at the end, or a run of NULs.
            const std::vector<std::string> endings = {"\r\n", "\r\r\n", "\r\r\r\n", "\r", "\0\0\0"s, "\r\0"s};
            bytes += random.pick(endings);
        }
        const auto job = run_test::made_job(random.pick(searches), random.pick(finds),
                                            random.pick(replacements), random.pick(replacements));
        const std::size_t block_size = random.between(16, 40);
        const std::size_t window_size = random.between(1, 12);
        const std::size_t file_buffer = file % 2 == 0 ? memory : random.between(0, 24);
        ASSERT_TRUE(agrees_on_file(bytes, block_size, *job, window_size, file_buffer))
            << "block " << block_size << ", window " << window_size << ", search " << visible(job->search())
            << ", find " << visible(job->find()) << ", before " << visible(job->before()) << ", after "
            << visible(job->after());
    }
}

// The edges of the long-line path, each put at every place of a window (and
// of a block) by the row's line for k = 0, 1, 2, ...: an occurrence of
// `search` that begins at a window's last bytes lies wholly in its
// look-ahead; a `find` that reaches from the written text into an occurrence
// does too; the line's last `find` is found when it lies across the edge of
// two windows of the backward search, which overlap by |find| - 1 bytes; and
// the long scan keeps the CRs and NULs of a line end across block edges.
TEST_F(RewriteLines, LongLineEdgesAgreeWithTheModel) {
    using namespace std::string_literals;
    struct Edge {
        const char* what;
        std::string search, find, before, after;
        std::string (*line)(std::size_t k);
    };
    const Edge edges[] = {
        {"an occurrence at each byte of a window", "abcd", "", "L", "RR",
         [](std::size_t k) { return std::string(k, 'x') + "abcd" + std::string(40, 'x') + "\n"; }},
        {"as long as `find`", "abc", "abd", "L", "RR",
         [](std::size_t k) { return std::string(k, 'x') + "abc" + std::string(20, 'x') + "abd\n"; }},
        {"a `find` reaching into an occurrence at each byte of a window", "a", "xab", "L", "R",
         [](std::size_t k) { return std::string(k, 'y') + "xab" + std::string(30, 'y') + "xab" + "yy\n"; }},
        {"the last `find` across each edge of the backward windows", "a", "bcd", "L", "R",
         [](std::size_t k) {
             return std::string(10, 'a') + "bcd" + std::string(k, 'a') + "d" + std::string(10, 'a') + "\n";
         }},
        {"a one-byte last `find` across each edge of the backward windows", "a", "=", "L", "R",
         [](std::size_t k) { return std::string(10, 'a') + "=" + std::string(k + 20, 'a') + "\n"; }},
        {"CR CR LF across each block edge", "a", "", "L", "R",
         [](std::size_t k) { return std::string(16 + k, 'a') + "\r\r\nb\r\r\r\n"; }},
        {"CR and NULs at the data's end across each block edge", "a", "", "L", "R",
         [](std::size_t k) { return std::string(16 + k, 'a') + "\r\0\0"s; }},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.what);
        const auto job = run_test::made_job(edge.search, edge.find, edge.before, edge.after);
        for (const std::size_t window_size : {std::size_t{1}, std::size_t{8}}) {
            for (std::size_t k = 0; k < 24; ++k) {
                for (const std::size_t block_size : {std::size_t{16}, std::size_t{17}}) {
                    ASSERT_TRUE(agrees_on_file(edge.line(k), block_size, *job, window_size))
                        << "k " << k << ", window " << window_size;
                }
            }
        }
    }
}

// A long line is read again after the reader found its end; a file cut in
// between gives the line as far as the file still holds it.
TEST_F(RewriteLines, ALongLineCutUnderTheRunEndsWhereTheFileNowEnds) {
    run_test::write_file(path, "a\n" + std::string(200, 'x') + "=x\n");
    auto opened = tirvokal::input::LineReader::open(path, 16);
    ASSERT_TRUE(std::holds_alternative<tirvokal::input::LineReader>(opened));
    tirvokal::input::LineReader& reader = std::get<tirvokal::input::LineReader>(opened);
    const auto job = run_test::made_job("x", "=", "L", "R");
    tirvokal::rewrite::prepare_for_long_lines(reader, *job);
    ASSERT_EQ(reader.next_lines().status, tirvokal::input::ReadStatus::lines);
    const tirvokal::input::ReadResult got = reader.next_lines();
    ASSERT_EQ(got.status, tirvokal::input::ReadStatus::long_line);
    EXPECT_EQ(got.long_line.start, 2);
    EXPECT_EQ(got.long_line.length, 202);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    tirvokal::rewrite::Worker worker = run_test::made_worker(*job);
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    tirvokal::rewrite::Counters counters;
    ASSERT_EQ(tirvokal::rewrite::rewrite_long_line(reader, got.long_line, worker, counters, output, 7), 0);
    EXPECT_EQ(output.contents(), std::string(98, 'R') + "\r\n");
    EXPECT_TRUE(run_test::same_counters(counters, {1, 1, 98, 98, 98, 0})) << visible(counters);
    EXPECT_EQ(reader.next_lines().status, tirvokal::input::ReadStatus::end);
}

TEST_F(RewriteLines, RewritesLineEndsAndTheLastLine) {
    const auto job = run_test::made_job("x", "=", "L", "R");
    const std::string files[] = {"a\nb\n",
                                 "a\r\nb\r\n",
                                 "a\r\r\nb",
                                 "a\r\r\r\n",
                                 "x = x\r\nx\n",
                                 "a\n\nb\n",
                                 "\n\r\n\r\r\n",
                                 "x\r\n\x1a"
                                 "x\n",
                                 "a\0\0"s,
                                 "x\r",
                                 "\x1a",
                                 "\r\n",
                                 "a\rx\r\n",
                                 "ax\r"};
    for (const std::string& bytes : files) {
        for (const std::size_t block_size : file_block_sizes) {
            EXPECT_TRUE(agrees_on_file(bytes, block_size, *job));
        }
    }
}

} // namespace
