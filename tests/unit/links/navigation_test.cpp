// The navigation hook: what the user started in the window's own page that the window may not
// show (the sign-in authorize page above all) leaves for the default browser; nothing a script or
// a frame started does. A stand-in "xdg-open" on PATH records what it was given.

#include "config/built_in.h"
#include "links/navigation.h"
#include "tests/support/test_app.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Navigation : ::testing::Test {
    cv::testing::TempDir dir;
    cv::Runtime runtime;
    std::filesystem::path record = dir / "opened";

    // Installs a stand-in browser opener that appends "<argument count> <first argument>".
    void install_opener() {
        const auto program = dir / "bin" / "xdg-open";
        cv::testing::write_text(program, "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" +
                                             record.string() + "'\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // The opener is not waited for: wait for `lines` lines, then a little longer so that an
    // unexpected extra one would show.
    std::string opened(std::size_t lines) {
        for (int i = 0; i < 250; ++i) {
            const auto text = cv::testing::read_text(record);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
        return cv::testing::read_text(record);
    }
};

// Each navigation, as the user (a click in the window's own page) or as a script or a frame of
// the page would start it. Only what the user started there leaves for the browser.
TEST_F(Navigation, OnlyWhatTheUserStartedInThePageLeavesAndThePageKeepsItsOwnPages) {
    install_opener();
    cv::testing::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    const std::string authorize =
        "HTTPS://Abcd.Supabase.co:443/auth/v1/authorize?provider=github&redirect_to=x y#f";
    const std::string remote = std::string(cv::built_in::default_remote_origin) + "/pricing";
    struct Case {
        std::string url;
        bool user_started;
        bool allowed;
    };
    const Case cases[] = {
        {authorize, true, false},
        // A script or a frame (the preview pane) never opens the browser, and never loads it.
        {authorize, false, false},
        {"http://abcd.supabase.co/auth/v1/authorize?provider=github", false, true},
        {"https://abcd.example.com/auth/v1/authorize?provider=github", false, true},
        {"https://abcd.supabase.co/auth/v1/token", false, true},
        {"corvantine-app://localhost/orchestrators/terminal", true, true},
        {"corvantine-app://localhost/auth/v1/authorize", false, true},
        {remote, true, true},
        {"https://elsewhere.example/page?q=1", true, false},
        {"http://127.0.0.1:9/plain", true, false},
        {"mailto:help@corvantine.example", true, false},
        // Elsewhere by a script or in a frame: the frame may go; the main frame is held to its
        // own pages when the answer comes.
        {"https://elsewhere.example/frame", false, true},
        {"about:blank", false, true},
        {"about:blank", true, false},
        {"file:///etc/passwd", true, false},
        {"corvantine://auth?code=abc", true, false},
        {"CORVANTINE://open?to=/build", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            cv::links::allow_navigation(runtime, {.url = c.url, .user_started = c.user_started}),
            c.allowed)
            << c.url << (c.user_started ? " by the user" : " by a script");
    }
    auto lines = opened(4);
    std::vector<std::string> sorted;
    for (std::size_t at = 0; at < lines.size();) {
        const auto end = lines.find('\n', at);
        sorted.push_back(lines.substr(at, end - at));
        at = end + 1;
    }
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, (std::vector<std::string>{
                          "1 http://127.0.0.1:9/plain",
                          "1 https://abcd.supabase.co/auth/v1/authorize?provider=github&"
                          "redirect_to=x%20y#f",
                          "1 https://elsewhere.example/page?q=1",
                          "1 mailto:help@corvantine.example",
                      }));
}

TEST_F(Navigation, TheAuthorizePageIsCancelledEvenWithoutAnOpener) {
    cv::testing::ScopedEnv path("PATH", dir.path().string());
    EXPECT_FALSE(cv::links::allow_navigation(
        runtime, {.url = "https://abcd.supabase.co/auth/v1/authorize", .user_started = true}));
}

} // namespace
