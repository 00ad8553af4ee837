// The program out of memory, under an address-space limit and with each of
// its allocations failing in turn: wherever memory runs out, the run either
// completes with the exact result or stops with the one line for lack of
// memory, status 1, nothing on stderr, no temporary file and the old
// tirvokal.out as it was.
#include "files.h"
#include "launch.h"
#include "runner.h"
#include "typical_run.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TIRVOKAL_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TIRVOKAL_SHADOW_MEMORY 1
#endif
#endif

namespace {

using e2e::expect_clean;
using e2e::Invocation;
using e2e::Result;
using e2e::Scratch;

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr int lowest_limit_mib = 6;
constexpr int highest_limit_mib = 64;

const std::string old_out = "old\r\n";

struct Sample {
    std::string input;
    std::string out;
    std::string last_summary_line;
    std::string search = "x"; // the job is `search` = L R
};

// Half of a 20 MiB line before its `find`, half behind it: the line is
// longer than any block or buffer of the run.
Sample long_line() {
    const std::size_t half = 10 * mebibyte;
    return {std::string(half, 'x') + "=" + std::string(half - 2, 'x') + "\n",
            std::string(half, 'L') + "=" + std::string(half - 2, 'R') + "\r\n",
            "Before:       " + std::to_string(half)};
}

Sample two_lines() {
    return {e2e::typical_input, e2e::typical_out, "Before:       1"};
}

const Sample& sample(bool long_one) {
    static const Sample two = two_lines();
    static const Sample one_long = long_line();
    return long_one ? one_long : two;
}

class AddressSpaceLimit : public testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(AddressSpaceLimit, GivesTheExactResultOrTheOutOfMemoryLine) {
#ifdef TIRVOKAL_SHADOW_MEMORY
    GTEST_SKIP() << "the sanitizer's shadow memory reserves far more address space than any limit here";
#endif
    if (launch::emulated()) {
        GTEST_SKIP() << "behind an emulator the limit binds the emulator, not the program";
    }
    const auto [long_one, limit_mib] = GetParam();
    const Sample& chosen = sample(long_one);
    const Scratch scratch;
    Invocation invocation = e2e::typical();
    invocation.input = chosen.input;
    invocation.existing_out = old_out;
    invocation.address_space_limit = static_cast<std::uint64_t>(limit_mib) * mebibyte;
    const Result result = e2e::run(scratch, invocation);
    RecordProperty("ending", result.ending());

    expect_clean(result);
    EXPECT_EQ(result.listing, (std::vector<std::string>{"data.txt", "tirvokal.out"}));
    if (result.ending() == "exit 0") {
        EXPECT_EQ(e2e::last_line(result.stdout_bytes), chosen.last_summary_line);
        EXPECT_TRUE(e2e::same_bytes(chosen.out, result.out.value_or("(none)")));
        return;
    }
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(e2e::last_line(result.stdout_bytes),
              "The input file data.txt can't be read: Cannot allocate memory. STOP.");
    EXPECT_TRUE(e2e::same_bytes(old_out, result.out.value_or("(none)")));
    // A sweep in which every run gives up would prove nothing: two short
    // lines have to fit the highest limit.
    EXPECT_FALSE(!long_one && limit_mib == highest_limit_mib) << "two short lines did not fit";
}

INSTANTIATE_TEST_SUITE_P(Sweep, AddressSpaceLimit,
                         testing::Combine(testing::Bool(),
                                          testing::Range(lowest_limit_mib, highest_limit_mib + 1, 2)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& param) {
                             return std::string(std::get<0>(param.param) ? "LongLine" : "TwoLines") + "_" +
                                    std::to_string(std::get<1>(param.param)) + "MiB";
                         });

// The allocation walk: a clean run counts the program's allocations, then
// one run for each of them fails it (and, as when memory is gone for good,
// every later one; or that one alone). Also where the output's file system
// has no unnamed files, so the temporary file has a name from its birth.
struct Walk {
    bool long_lines;
    bool gone_for_good;
    bool named_temporary = false;
    bool periodic = false; // lines on which the search falls back to its automaton
};

// Lines longer than the reader's block and the output's buffer, around
// short ones, so that the walk meets the allocations of a long line too.
Sample long_lines() {
    const std::size_t length = 3 * mebibyte;
    return {"x = x\n" + std::string(length, 'x') + "\nx\n" + std::string(length, 'x') + "=x",
            "L = R\r\n" + std::string(length, 'R') + "\r\nR\r\n" + std::string(length, 'L') + "=R\r\n",
            "Before:       " + std::to_string(length + 1)};
}

// Lines of `a` searched for a^4 b a^4: first and last byte agree
// everywhere, so the quick search gives up and the automaton of the search
// takes over, in the middle of the run.
Sample periodic_lines() {
    const std::string line(20000, 'a');
    return {line + "\n" + line + "\n" + line + "\n", line + "\r\n" + line + "\r\n" + line + "\r\n",
            "Before:       0", "aaaabaaaa"};
}

void PrintTo(const Walk& walk, std::ostream* stream) {
    *stream << (walk.periodic     ? "periodic lines"
                : walk.long_lines ? "long lines"
                                  : "two lines")
            << (walk.gone_for_good ? ", every allocation from the failed one on" : ", one allocation")
            << (walk.named_temporary ? ", named temporary file" : "");
}

class AllocationWalk : public testing::TestWithParam<Walk> {};

TEST_P(AllocationWalk, EveryFailedAllocationGivesTheOutOfMemoryLine) {
    static const Sample long_sample = long_lines();
    static const Sample periodic_sample = periodic_lines();
    const Walk walk = GetParam();
    const Sample& chosen = walk.periodic ? periodic_sample : walk.long_lines ? long_sample : sample(false);
    const support::TemporaryDirectory reports("tirvokal-allocations");
    const auto report = reports / "report";
    const auto invocation_failing = [&](long long call) {
        Invocation invocation = e2e::typical();
        invocation.arguments[1] = chosen.search;
        invocation.input = chosen.input;
        invocation.existing_out = old_out;
        invocation.environment = {"TIRVOKAL_ALLOCATION_REPORT=" + report.string(),
                                  "TIRVOKAL_ALLOCATION_FAIL=" + std::to_string(call),
                                  std::string("TIRVOKAL_ALLOCATION_ONCE=") +
                                      (walk.gone_for_good ? "0" : "1")};
        if (walk.named_temporary) {
            invocation.environment.emplace_back("LD_PRELOAD=" TIRVOKAL_ALLOCATION_FAULTS
                                                ":" TIRVOKAL_FAULT_LIBRARY);
            invocation.environment.emplace_back("TIRVOKAL_FAULT_NO_TMPFILE=1");
        } else {
            invocation.environment.emplace_back("LD_PRELOAD=" TIRVOKAL_ALLOCATION_FAULTS);
        }
        return invocation;
    };

    // The allocations the last run asked for, the failed one included.
    const auto counted = [&report] {
        const std::string text = support::read_file(report).value_or("(no report)");
        EXPECT_TRUE(text.starts_with("allocations ")) << text;
        return text.starts_with("allocations ") ? std::stoll(text.substr(12)) : -1;
    };
    long long allocations = 0;
    {
        const Scratch scratch;
        const Result clean = e2e::run(scratch, invocation_failing(0));
        ASSERT_EQ(clean.ending(), "exit 0");
        ASSERT_TRUE(e2e::same_bytes(chosen.out, clean.out.value_or("(none)")));
        allocations = counted();
        ASSERT_GE(allocations, 0);
    }
    if (allocations == 0) {
        GTEST_SKIP() << "the program brings its own allocation functions (a sanitizer's), which the "
                        "preloaded ones cannot stand in for";
    }
    // One past the last: nothing fails, and the run completes. With several
    // threads a run may ask for one allocation more or less than another,
    // so each run is judged by its own count.
    for (long long call = 1; call <= allocations + 1; ++call) {
        SCOPED_TRACE("allocation " + std::to_string(call) + " of " + std::to_string(allocations));
        const Scratch scratch;
        const Result result = e2e::run(scratch, invocation_failing(call));
        const long long asked = counted();
        expect_clean(result);
        EXPECT_EQ(result.listing, (std::vector<std::string>{"data.txt", "tirvokal.out"}));
        if (result.ending() == "exit 0") {
            EXPECT_EQ(e2e::last_line(result.stdout_bytes), chosen.last_summary_line);
            EXPECT_TRUE(e2e::same_bytes(chosen.out, result.out.value_or("(none)")));
            continue;
        }
        EXPECT_LE(call, asked) << "a run in which no allocation failed";
        EXPECT_EQ(result.ending(), "exit 1");
        // Before the parameters are split there is no file to name; the
        // echo shows that the split is done.
        const std::string line = e2e::last_line(result.stdout_bytes);
        if (line != "The input file data.txt can't be read: Cannot allocate memory. STOP.") {
            EXPECT_EQ(line, "The parameters can't be read: Cannot allocate memory. STOP.");
            EXPECT_EQ(result.stdout_bytes.find("File:   '"), std::string::npos);
        }
        EXPECT_TRUE(e2e::same_bytes(old_out, result.out.value_or("(none)")));
        if (testing::Test::HasFailure()) {
            break; // the first failing allocation says enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, AllocationWalk,
                         testing::Values(Walk{false, true}, Walk{false, false}, Walk{true, true},
                                         Walk{true, false}, Walk{false, true, true}, Walk{false, false, true},
                                         Walk{false, true, false, true}, Walk{false, false, false, true}),
                         [](const testing::TestParamInfo<Walk>& param) {
                             return std::string(param.param.periodic     ? "PeriodicLines"
                                                : param.param.long_lines ? "LongLines"
                                                                         : "TwoLines") +
                                    (param.param.gone_for_good ? "_FromThatOneOn" : "_ThatOneAlone") +
                                    (param.param.named_temporary ? "_NamedTemporary" : "");
                         });

// The walk above meets every allocation of its inputs; a larger input must
// not bring new ones, as an allocation while the threads run has no way
// back. The same run on eight times the lines, in many small blocks through
// the pool of three workers, asks for as many allocations (one more or less,
// as threads may).
TEST(Allocations, DoNotGrowWithTheInput) {
    const support::TemporaryDirectory reports("tirvokal-allocations");
    const auto report = reports / "report";
    const auto allocations_for = [&](std::size_t lines) {
        std::string input;
        for (std::size_t i = 0; i < lines; ++i) {
            input += i % 7 == 0 ? "a struct (x) struct\n" : "plain line " + std::to_string(i) + "\n";
        }
        Invocation invocation = e2e::typical();
        invocation.input = input;
        invocation.environment = {"TIRVOKAL_ALLOCATION_REPORT=" + report.string(), "TIRVOKAL_TEST_WORKERS=3",
                                  "TIRVOKAL_TEST_BLOCK=4096", "LD_PRELOAD=" TIRVOKAL_ALLOCATION_FAULTS};
        const Scratch scratch;
        const Result result = e2e::run(scratch, invocation);
        EXPECT_EQ(result.ending(), "exit 0");
        const std::string text = support::read_file(report).value_or("(no report)");
        EXPECT_TRUE(text.starts_with("allocations ")) << text;
        return text.starts_with("allocations ") ? std::stoll(text.substr(12)) : -1;
    };
    // Both outputs larger than the output's buffer, so that both runs have
    // its writer thread (a smaller output is written without one).
    const long long few = allocations_for(80000);
    if (few == 0) {
        GTEST_SKIP() << "the program brings its own allocation functions (a sanitizer's)";
    }
    const long long many = allocations_for(640000);
    EXPECT_LE(many, few + 1) << "80,000 lines: " << few << " allocations, 640,000 lines: " << many;
}

} // namespace
