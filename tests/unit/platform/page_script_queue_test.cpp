#include "platform/page_script_queue.h"

#include <gtest/gtest.h>

namespace cv::platform {
namespace {

TEST(PageScriptQueue, ScriptsBeforeTheFirstPageRunOnceItHasLoadedInOrderThenAtOnce) {
    PageScriptQueue queue;
    std::vector<std::string> ran;
    const PageScriptQueue::Run run = [&](const std::string& s) { ran.push_back(s); };

    queue.submit("ready", run);
    queue.submit("open", run);
    EXPECT_TRUE(ran.empty());

    queue.page_loaded(run);
    EXPECT_EQ(ran, (std::vector<std::string>{"ready", "open"}));

    queue.submit("down", run);
    // A later load (a reload, another page) replays nothing.
    queue.page_loaded(run);
    EXPECT_EQ(ran, (std::vector<std::string>{"ready", "open", "down"}));
}

} // namespace
} // namespace cv::platform
