#include "support/process.h"

#include <gtest/gtest.h>
#include <thread>

namespace cv {
namespace {

TEST(ChildStdin, WritingToAChildThatClosedItsInputIsAnErrorNotTheEndOfTheShell) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec 0<&-; exec sleep 5"};
    options.stdin_pipe = true;
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto written = child->write_stdin("secret\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe");
    ASSERT_TRUE(child->kill());
    EXPECT_TRUE(child->wait());
}

} // namespace
} // namespace cv
