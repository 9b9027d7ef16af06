#include "commands/open_external.h"
#include "tests/unit/commands/call.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace {

using cv::testing::call;
using cv::testing::json_request;

std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// A stand-in "xdg-open" on PATH records its argument count and first argument.
TEST(OpenExternal, OpensOnlyPlainHttpsLinksInTheDefaultBrowser) {
    cv::testing::TempDir dir;
    const auto record = dir / "opened";
    cv::testing::write_script(dir / "bin/xdg-open",
                              "printf '%s %s\\n' \"$#\" \"$1\" >> '" + record.string() + "'");
    cv::testing::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    cv::testing::TestApp t;

    const std::string refused = "open_external_refused: only https links leave the app";
    struct Case {
        std::string url;
        cv::Result<std::string> answer;
        std::string opened; // the normalised link handed to the browser, if any
    };
    const std::vector<Case> cases = {
        {"HTTPS://Example.COM/Docs?q=1#top", "null", "https://example.com/Docs?q=1#top"},
        {"https://example.com", "null", "https://example.com/"},
        {"https://example.com:443/a b", "null", "https://example.com/a%20b"},
        {"http://example.com/", cv::fail(refused), ""},
        {"mailto:someone@example.com", cv::fail(refused), ""},
        {"file:///etc/passwd", cv::fail(refused), ""},
        {"javascript:alert(1)", cv::fail(refused), ""},
        {"https://user@example.com/", cv::fail(refused), ""},
        {"https://:secret@example.com/", cv::fail(refused), ""},
        {"https://user:secret@example.com/", cv::fail(refused), ""},
        {"/just/a/path", cv::fail("open_external_unparseable"), ""},
        {"example.com", cv::fail("open_external_unparseable"), ""},
        {"", cv::fail("open_external_unparseable"), ""},
        {"https://", cv::fail("open_external_unparseable"), ""},
    };
    std::multiset<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(call(t.app, json_request("open_external", nlohmann::json{{"url", c.url}}.dump())),
                  c.answer)
            << c.url;
        if (!c.opened.empty()) {
            expected.insert("1 " + c.opened);
        }
    }

    // The browser is not waited for: give the stand-ins time to write, then a little more so
    // that a refused link that was opened anyway would show.
    for (int i = 0; i < 250 && lines_of(cv::testing::read_text(record)).size() < expected.size();
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(lines_of(cv::testing::read_text(record)), expected);
}

// A development build whose remote service is a stand-in on loopback opens that origin's pages
// over plain http, and no other http link.
TEST(OpenExternal, TheBuildsOwnRemoteOriginsMayBePlainHttp) {
    cv::testing::TempDir dir;
    cv::testing::write_script(dir / "bin/xdg-open", "exit 0");
    cv::testing::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    cv::Config config = cv::build_config();
    config.default_remote_origin = "http://127.0.0.1:54380";
    config.alternate_remote_origin = "http://localhost:54380";
    const std::string refused = "open_external_refused: only https links leave the app";
    struct Case {
        std::string url;
        cv::Status answer;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:54380/desktop-sign-in?state=x", {}},
        {"http://localhost:54380/terms", {}},
        {"http://127.0.0.1:54381/", cv::fail(refused)},
        {"http://user@127.0.0.1:54380/", cv::fail(refused)},
        {"http://127.0.0.1/", cv::fail(refused)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::commands::open_external(c.url, config), c.answer) << c.url;
    }
}

// The page must learn that nothing opened, so that it can offer the link to copy instead.
TEST(OpenExternal, ABrowserProgramThatCannotStartIsReported) {
    cv::testing::TempDir empty;
    cv::testing::ScopedEnv path("PATH", empty.path().string());
    cv::testing::TestApp t;
    EXPECT_EQ(call(t.app, json_request("open_external", R"({"url":"https://example.com/"})")),
              cv::fail("open_external_failed: xdg-open: No such file or directory"));
}

} // namespace
