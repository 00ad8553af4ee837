#include "models.h"
#include "text/text.h"

#include <gtest/gtest.h>

TEST(FindFrom, Basic) { EXPECT_EQ(text::find_from(1, "abcabc", "bc"), 2); }
