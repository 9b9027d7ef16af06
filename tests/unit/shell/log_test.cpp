#include <gtest/gtest.h>

#include "shell/log.h"

TEST(Scrub, Placeholder) { EXPECT_EQ(cv::scrub_log_text("a"), "a"); }
