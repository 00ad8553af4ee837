// The program under an address-space limit: wherever memory runs out, the
// run either completes with the exact result or stops with the one line for
// lack of memory, status 1, nothing on stderr, no temporary file and the old
// tirvokal.out as it was.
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

} // namespace
