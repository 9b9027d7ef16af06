// The navigation hook: the sign-in authorize page leaves for the default browser, everything
// else stays in the web view. A stand-in "xdg-open" on PATH records what it was given.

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

TEST_F(Navigation, OnlyTheSignInAuthorizePageLeavesTheWebView) {
    install_opener();
    cv::testing::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    const std::pair<const char*, bool> cases[] = {
        {"HTTPS://Abcd.Supabase.co:443/auth/v1/authorize?provider=github&redirect_to=x y#f", false},
        {"http://abcd.supabase.co/auth/v1/authorize?provider=github", true},
        {"https://abcd.example.com/auth/v1/authorize?provider=github", true},
        {"https://abcd.supabase.co/auth/v1/token", true},
        {"corvantine-app://localhost/orchestrators/terminal", true},
        {"corvantine-app://localhost/auth/v1/authorize", true},
        {"about:blank", true},
        {"not a url", true},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(cv::links::allow_navigation(runtime, url), allowed) << url;
    }
    EXPECT_EQ(opened(1), "1 https://abcd.supabase.co/auth/v1/authorize?provider=github&"
                         "redirect_to=x%20y#f\n");
}

TEST_F(Navigation, TheAuthorizePageIsCancelledEvenWithoutAnOpener) {
    cv::testing::ScopedEnv path("PATH", dir.path().string());
    EXPECT_FALSE(
        cv::links::allow_navigation(runtime, "https://abcd.supabase.co/auth/v1/authorize"));
}

} // namespace
