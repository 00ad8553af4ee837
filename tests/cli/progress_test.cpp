// The progress line's text: bytes in the largest unit under 1024 with one
// decimal, the share of a known total, and the rate.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(ProgressText, BytesShareAndRate) {
    struct Case {
        std::int64_t done;
        std::int64_t total;
        std::chrono::nanoseconds elapsed;
        std::string text;
    };
    constexpr std::int64_t mib = std::int64_t{1} << 20;
    const Case cases[] = {
        {0, -1, 0s, "0 B"},
        {1023, -1, 1s, "1023 B, 1023 B/s"},
        {1024, -1, 2s, "1.0 KiB, 512 B/s"},
        {3 * mib / 2, 3 * mib, 1s, "1.5 MiB of 3.0 MiB (50 %), 1.5 MiB/s"},
        {3 * mib, 3 * mib, 1500ms, "3.0 MiB of 3.0 MiB (100 %), 2.0 MiB/s"},
        {1, 3, 1s, "1 B of 3 B (33 %), 1 B/s"},
        // A file that grew while it is read shows no more than all of it.
        {5, 4, 1s, "5 B of 4 B (100 %), 5 B/s"},
        {5 * (std::int64_t{1} << 40), -1, 10s, "5.0 TiB, 512.0 GiB/s"},
        // Tenths to the nearest, in the unit where the figure is under 1024.
        {1024 + 51, -1, 0s, "1.0 KiB"},
        {1024 + 52, -1, 0s, "1.1 KiB"},
        {1024 * 1024 - 1, -1, 0s, "1024.0 KiB"},
        {std::int64_t{1} << 62, -1, 0s, "4096.0 PiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tirvokal::cli::progress_text(c.done, c.total, c.elapsed), c.text);
    }
}

} // namespace
