// The run the end-to-end tests of failures and of the process's environment
// start from, and what every such run must keep to whatever else a test checks.
#pragma once

#include "runner.h"

#include <gtest/gtest.h>
#include <string>

namespace e2e {

// Two lines to rewrite, the last one without LF.
inline const std::string typical_input = "a x = x\nx";
inline const std::string typical_out = "a L = R\r\nR\r\n";

inline Invocation typical(std::string file = "data.txt") {
    Invocation invocation;
    invocation.arguments = {file, "x", "=", "L", "R"};
    invocation.input = typical_input;
    invocation.input_name = file;
    return invocation;
}

inline void expect_clean(const Result& result) {
    EXPECT_TRUE(result.spawn_error.empty()) << result.spawn_error;
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(same_bytes("", result.stderr_bytes)) << "stderr";
    EXPECT_FALSE(result.temporary_left()) << testing::PrintToString(result.listing);
}

} // namespace e2e
