// The fused rewriting of one-byte jobs: its plain and 16-byte loops on their
// own, and the whole of rewrite_lines (which takes the widest loop the
// processor has), against the model of the output file, on runs of short
// lines whose bytes are mostly the job's own, CRs and LFs.
#include "models.h"
#include "rewrite/kernels.h"
#include "rewrite/kernels_fused.h"
#include "rewrite/lanes_sse2.h"
#include "run/run.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

using run_test::visible;

struct Job {
    char search, find, before, after;
};

// Lines of up to `longest` bytes from `alphabet`, each ended by LF (at least
// one: the model reads empty data as one empty line).
std::string lines_of(std::mt19937_64& random, std::string_view alphabet, std::size_t count,
                     std::size_t longest) {
    std::string text;
    for (std::size_t line = 0; line < count; ++line) {
        const std::size_t length = random() % (longest + 1);
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        text += '\n';
    }
    return text;
}

std::string expected_output(std::string_view text, Job job, model::Counters& counters) {
    return model::output_of(text, {&job.search, 1}, {&job.find, 1}, {&job.before, 1}, {&job.after, 1},
                            counters);
}

tirvokal::rewrite::Counters as_counters(const tirvokal::rewrite::kernels::FusedCounts& counts) {
    return {counts.lines, counts.lines_found, counts.before + counts.after, counts.after, counts.before};
}

// One loop of the kernel (the vector one finishes with the plain one, as the
// caller does) over whole lines.
template <class Loop>::testing::AssertionResult kernel_agrees(Loop loop, std::string_view text, Job job) {
    const tirvokal::rewrite::kernels::FusedBytes bytes{job.search, job.find, job.before, job.after};
    std::string out(tirvokal::rewrite::kernels::fused_space(text.size()), '\0');
    tirvokal::rewrite::kernels::FusedCounts counts;
    const tirvokal::rewrite::kernels::FusedDone head =
        loop(text.data(), text.size(), bytes, out.data(), counts);
    const tirvokal::rewrite::kernels::FusedDone tail = tirvokal::rewrite::kernels::rewrite_fused_plain(
        text.data() + head.consumed, text.size() - head.consumed, bytes, out.data() + head.written, counts);
    out.resize(head.written + tail.written);
    model::Counters expected_counters;
    const std::string expected = expected_output(text, job, expected_counters);
    if (head.consumed + tail.consumed == text.size() && out == expected &&
        run_test::same_counters(as_counters(counts), expected_counters)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "job " << visible(std::string{job.search, job.find, job.before, job.after}) << " on "
           << described(text, run_test::shown_whole) << "\n  got      "
           << described(out, run_test::shown_whole) << " " << visible(as_counters(counts)) << "\n  expected "
           << described(expected, run_test::shown_whole) << " " << visible(expected_counters);
}

::testing::AssertionResult run_agrees(std::string_view text, Job job) {
    const auto made = run_test::made_job({&job.search, 1}, {&job.find, 1}, {&job.before, 1}, {&job.after, 1});
    tirvokal::output::Sink output = tirvokal::output::memory_sink();
    tirvokal::rewrite::Worker worker = run_test::made_worker(*made);
    tirvokal::rewrite::Counters counters;
    tirvokal::rewrite::rewrite_lines(tirvokal::input::Lines{text, false}, worker, counters, output);
    model::Counters expected_counters;
    const std::string expected = expected_output(text, job, expected_counters);
    if (output.contents() == expected && run_test::same_counters(counters, expected_counters)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "job " << visible(std::string{job.search, job.find, job.before, job.after}) << " on "
           << described(text, run_test::shown_whole) << "\n  got      "
           << described(output.contents(), run_test::shown_whole) << " " << visible(counters)
           << "\n  expected " << described(expected, run_test::shown_whole) << " "
           << visible(expected_counters);
}

// Jobs the fused loop takes (the same replacement on both sides, as dense
// jobs often have, and two different ones) and some it must leave to the
// general rewriting: `find` equal to `search` or `before`, CR in the job.
const Job fused_jobs[] = {
    {' ', '=', '_', '_'}, {' ', '=', 'L', 'R'}, {'a', 'b', 'c', 'a'}, {'\0', 'b', '\n', '\r'}};
const Job general_jobs[] = {
    {'a', 'a', 'L', 'R'}, {'a', 'b', 'b', 'R'}, {'\r', 'b', 'L', 'R'}, {'a', '\r', 'L', 'R'}};

TEST(FusedKernel, TakesOnlyJobsDecidedByTheFirstFind) {
    for (const Job job : fused_jobs) {
        EXPECT_TRUE(tirvokal::rewrite::kernels::fused_applies({job.search, job.find, job.before, job.after}));
    }
    for (const Job job : general_jobs) {
        EXPECT_FALSE(
            tirvokal::rewrite::kernels::fused_applies({job.search, job.find, job.before, job.after}));
    }
}

TEST(FusedKernel, LoopsAgreeWithTheModel) {
    std::mt19937_64 random(0x7e57'f00d);
    for (const Job job : fused_jobs) {
        const std::string alphabet{job.search, job.search, job.find, 'x', '\r', '\n', '\0', '\xff'};
        for (int round = 0; round < 300; ++round) {
            // Lines shorter and longer than a chunk, runs from empty on.
            const std::string text = lines_of(random, alphabet, 1 + random() % 40, round % 3 == 0 ? 100 : 12);
            ASSERT_TRUE(kernel_agrees(tirvokal::rewrite::kernels::rewrite_fused_plain, text, job));
#if defined(__SSE2__)
            ASSERT_TRUE(
                kernel_agrees(tirvokal::rewrite::kernels::rewrite_fused<tirvokal::rewrite::Sse2>, text, job));
#endif
        }
    }
}

TEST(FusedKernel, RewriteLinesAgreesWithTheModel) {
    std::mt19937_64 random(0x7e57'f00e);
    for (const Job job : fused_jobs) {
        const std::string alphabet{job.search, job.find, 'x', 'y', '\r', '\n'};
        for (int round = 0; round < 100; ++round) {
            ASSERT_TRUE(run_agrees(lines_of(random, alphabet, 1 + random() % 60, 70), job));
        }
    }
    for (const Job job : general_jobs) {
        const std::string alphabet{job.search, job.find, job.before, 'x', '\r', '\n'};
        for (int round = 0; round < 100; ++round) {
            ASSERT_TRUE(run_agrees(lines_of(random, alphabet, 1 + random() % 60, 70), job));
        }
    }
}

// A run cut into pieces of whole lines, with a line longer than a piece
// between short ones and lines across every piece boundary.
TEST(FusedKernel, RewriteLinesAgreesAcrossPiecesAndLongLines) {
    std::mt19937_64 random(0x7e57'f00f);
    const Job job{' ', '=', 'L', 'R'};
    std::string text = lines_of(random, " =ab\r", 3000, 60);
    std::string long_line(tirvokal::rewrite::kernels::stretch + 1000, 'a');
    for (std::size_t i = 0; i < long_line.size(); i += 997) {
        long_line[i] = ' ';
    }
    long_line[long_line.size() / 2] = '=';
    text += long_line + "\r\n";
    text += lines_of(random, " =ab\r", 3000, 60);
    std::string longer(tirvokal::rewrite::kernels::stretch * 2, 'b');
    for (std::size_t i = 0; i < longer.size(); i += 1009) {
        longer[i] = ' ';
    }
    text += longer + "\n";
    EXPECT_TRUE(run_agrees(text, job));
}

} // namespace
