// The user's cap on threads, TIRVOKAL_THREADS: a whole number from 1; unset,
// empty, 0 or anything else is no cap.
#include "main/main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Case {
    std::optional<std::string> value; // nullopt: unset
    std::size_t cap;
};

TEST(ThreadSetting, AWholeNumberCapsAndAnythingElseIsIgnored) {
    const Case cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"1", 1},
        {"2", 2},
        {"16", 16},
        {"0", 0},
        {"-1", 0},
        {"+2", 0},
        {" 2", 0},
        {"2 ", 0},
        {"2x", 0},
        {"two", 0},
        {"007", 7},
        {"1e3", 0},
        {"4.0", 0},
        {"99999999", 0},
        {"1000000", 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            ::setenv("TIRVOKAL_THREADS", c.value->c_str(), 1);
        } else {
            ::unsetenv("TIRVOKAL_THREADS");
        }
        EXPECT_EQ(tirvokal::driver::thread_setting(), c.cap);
    }
    ::unsetenv("TIRVOKAL_THREADS");
}

} // namespace
