// The line of a failed output: its reason, and where a replace that failed
// half-way left the old content when it could not give it its name back.
#include "main/opening.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string joined(const std::array<std::string_view, 5>& pieces) {
    std::string line;
    for (const std::string_view piece : pieces) {
        line += piece;
    }
    return line;
}

TEST(StopLine, FailedOutputNamesWhereTheOldContentIs) {
    using tirvokal::driver::Failed;
    EXPECT_EQ(joined(tirvokal::driver::stop_line(Failed::write_output, "data.txt", EEXIST)),
              "The output file tirvokal.out can't be written: File exists. STOP.");
    EXPECT_EQ(joined(tirvokal::driver::stop_line(Failed::write_output, "data.txt", EEXIST,
                                                 "dir/.tirvokal.7.0.old")),
              "The output file tirvokal.out can't be written: File exists; its old content is kept as "
              "dir/.tirvokal.7.0.old. STOP.");
}

} // namespace
