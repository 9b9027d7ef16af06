#include "console/readiness.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>
#include <thread>

namespace cv::console {
namespace {

using namespace std::chrono_literals;

class Readiness : public ::testing::Test {
  protected:
    testing::TestApp t;
    const std::uint16_t port = testing::free_port_block(1);
};

TEST_F(Readiness, AnnouncesOnceTheConsoleListensThenRunsHeldScriptsOnboardSessionOpen) {
    t.state.get<PendingOpen>().replace(std::string("open();"));
    t.state.get<PendingOnboard>().replace(std::string("onboard();"));
    t.state.get<PendingSession>().replace(std::string("session();"));

    std::thread readiness([&] { hand_off_when_ready(t.app, port, 20ms, {}); });
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(t.platform.main().scripts().empty()) << "announced before the console listened";
    {
        testing::LoopbackServer console(loopback::Family::v4, "",
                                        testing::LoopbackServer::Mode::close_at_once, port);
        readiness.join();
    }
    const auto scripts = t.platform.main().scripts();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_TRUE(scripts[0].starts_with("window.__corvantineLocal = ")) << scripts[0];
    EXPECT_EQ(scripts[1], "onboard();");
    EXPECT_EQ(scripts[2], "session();");
    EXPECT_EQ(scripts[3], "open();");
    EXPECT_FALSE(t.state.get<PendingOnboard>().read());
    EXPECT_FALSE(t.state.get<PendingSession>().read());
    EXPECT_FALSE(t.state.get<PendingOpen>().read());
}

TEST_F(Readiness, EveryLaterPageLoadIsToldAgainWhileTheConsoleAnswers) {
    auto& window = t.platform.main();
    window.load_page();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(window.scripts().empty()) << "a page load before the console was ready";
    {
        testing::LoopbackServer console(loopback::Family::v4, "",
                                        testing::LoopbackServer::Mode::close_at_once, port);
        hand_off_when_ready(t.app, port, 20ms, {});
        ASSERT_EQ(window.scripts().size(), 1u);

        // A link that came after the first announcement waits for the next document.
        t.state.get<PendingSession>().replace(std::string("session();"));
        window.load_page();
        const auto scripts = window.wait_for_scripts(3, 5s);
        ASSERT_EQ(scripts.size(), 3u);
        EXPECT_EQ(scripts[1], scripts[0]) << "the same record again";
        EXPECT_EQ(scripts[2], "session();");
        EXPECT_FALSE(t.state.get<PendingSession>().read());
    }
    // The console is gone: a new document is not told it is ready.
    window.load_page();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window.scripts().size(), 3u);
}

// The record carries the console's secret: a page of another origin in the window is never
// handed it, on its loads or at the announcement; the app's page gets it once it is back.
TEST_F(Readiness, TheRecordReachesOnlyTheAppsPage) {
    auto& window = t.platform.main();
    window.load_page("https://elsewhere.example/");
    testing::LoopbackServer console(loopback::Family::v4, "",
                                    testing::LoopbackServer::Mode::close_at_once, port);
    hand_off_when_ready(t.app, port, 20ms, {});
    window.load_page("https://elsewhere.example/again");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window.scripts(), std::vector<std::string>{});

    window.load_page("corvantine-app://localhost/orchestrators/terminal");
    // The announcement that waited, then the one for this page.
    const auto scripts = window.wait_for_scripts(2, 5s);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(scripts[0].starts_with("window.__corvantineLocal = ")) << scripts[0];
    EXPECT_EQ(scripts[1], scripts[0]);
}

TEST_F(Readiness, WithoutAConsoleNothingIsAnnouncedAndHeldScriptsStay) {
    t.state.get<PendingOpen>().replace(std::string("open();"));
    testing::LoopbackServer console(loopback::Family::v4, "",
                                    testing::LoopbackServer::Mode::close_at_once, port);
    start_readiness_thread(t.app, std::nullopt);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(t.platform.main().scripts().empty());
    EXPECT_EQ(t.state.get<PendingOpen>().read(), "open();");
}

TEST_F(Readiness, WaitingForTheConsoleGivesUpAfterItsTimeAndOneLastTry) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_until_listening({}, port, 20ms, 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);

    testing::LoopbackServer console(loopback::Family::v4, "",
                                    testing::LoopbackServer::Mode::close_at_once, port);
    EXPECT_TRUE(wait_until_listening({}, port, 20ms, 200ms));
}

} // namespace
} // namespace cv::console
