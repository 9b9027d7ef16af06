// A link the console acts on, run on the test's own thread: the wait for the port, the update
// flow, and what the page is told about a connect or unknown link.

#include "config/built_in.h"
#include "links/console_link.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_app.h"
#include "tests/unit/links/console_stand_in.h"
#include "tests/unit/links/helpers.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using cv::testing::link;

const std::string secret = std::string(64, 'a');
const std::string key = std::string(cv::built_in::access_key_prefix) + "k";
const cv::links::ConsoleLinkTiming quick{.port_wait = 300ms, .poll = 20ms};

std::string failed(const std::string& reason) {
    return "window.dispatchEvent(new "
           "CustomEvent('corvantine-connect-failed',{detail:{reason:'" +
           reason + "'}}));";
}
const std::string connected = "window.dispatchEvent(new CustomEvent('corvantine-connected'));";
const std::string unavailable = failed("sidecar_unavailable");

struct ConsoleLink : ::testing::Test {
    cv::testing::TestApp t;
    cv::platform::HeadlessWindow& window = t.platform.main();

    std::vector<std::string> run(const std::string& url) {
        window.clear();
        cv::links::run_console_link(t.app, window, link(url), quick, {});
        return window.scripts();
    }
};

TEST_F(ConsoleLink, WithoutAPortEveryKindEndsInSidecarUnavailableAfterTheWait) {
    for (const std::string& url :
         {"corvantine://connect?key=" + key, std::string("corvantine://update"),
          std::string("corvantine://elsewhere"), std::string("https://example.com/")}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(url), std::vector{unavailable}) << url;
        EXPECT_GE(std::chrono::steady_clock::now() - start, quick.port_wait) << url;
    }
    EXPECT_TRUE(window.actions().empty());
    EXPECT_TRUE(t.platform.emitted().empty()); // no update flow started without a console
}

TEST_F(ConsoleLink, APortThatAppearsDuringTheWaitIsUsed) {
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        t.state.get<cv::ConsolePort>().replace(std::uint16_t{9});
    });
    EXPECT_EQ(run("corvantine://elsewhere"),
              std::vector{failed("unknown_deep_link: corvantine://elsewhere")});
    later.join();
}

TEST_F(ConsoleLink, TheConsoleAnswerReachesThePageWithoutQuotes) {
    cv::testing::ConsoleStandIn console(secret);
    t.state.get<cv::ConsolePort>().replace(console.port());
    t.state.get<cv::ConsoleSecret>().replace(secret);
    const std::pair<std::string, std::string> cases[] = {
        {"corvantine://connect?key=" + key, connected},
        {"corvantine://connect?key=" + key + "&host=https://can't.example",
         failed("deep_link_host_refused: https://cant.example")},
        {"corvantine://connect?key=\"" + key,
         failed("deep_link_key_malformed: expected " + key.substr(0, 3) + "…")},
        {"corvantine://connect", failed("deep_link_missing_key")},
        {"corvantine://it's/a\\b", failed("unknown_deep_link: corvantine://its/ab")},
        {"https://example.com/", failed("unknown_scheme: https")},
    };
    for (const auto& [url, script] : cases) {
        EXPECT_EQ(run(url), std::vector{script}) << url;
    }
    EXPECT_EQ(console.requests().size(), 1u);

    // No secret in the shell: the console is asked with an empty one and refuses.
    t.state.get<cv::ConsoleSecret>().replace(std::nullopt);
    EXPECT_EQ(run("corvantine://connect?key=" + key),
              std::vector{failed("HTTP/1.1 401 Unauthorized")});
    ASSERT_EQ(console.requests().size(), 2u);
    EXPECT_NE(console.requests()[1].head.find("\r\nx-drovik-local-secret: \r\n"),
              std::string::npos);
}

// A key that would replace the linked one: the console keeps it for the user's answer, and the
// app's page (brought back should the window show another) is told to ask.
TEST_F(ConsoleLink, AKeyThatWouldReplaceAnotherMakesThePageAsk) {
    cv::testing::LoopbackServer console(cv::loopback::Family::v4,
                                        "HTTP/1.1 202 Accepted\r\nConnection: close\r\n\r\n{}");
    t.state.get<cv::ConsolePort>().replace(console.port());
    t.state.get<cv::ConsoleSecret>().replace(secret);
    window.load_page(std::string(cv::built_in::default_remote_origin) + "/");
    EXPECT_EQ(run("corvantine://connect?key=" + key),
              std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('corvantine-connect-pending'));"});
    EXPECT_EQ(window.actions(), std::vector<std::string>{"app-page"});
}

// While the console takes its time to answer, every other thread can still read the secret.
TEST_F(ConsoleLink, NoRecordStaysLockedWhileTheConsoleIsAsked) {
    cv::testing::LoopbackServer console(cv::loopback::Family::v4, "",
                                        cv::testing::LoopbackServer::Mode::stay_silent);
    t.state.get<cv::ConsolePort>().replace(console.port());
    t.state.get<cv::ConsoleSecret>().replace(secret);
    std::thread asking([&] { (void)run("corvantine://connect?key=" + key); });
    while (console.requests().empty()) {
        std::this_thread::sleep_for(10ms);
    }
    auto read =
        std::async(std::launch::async, [&] { return t.state.get<cv::ConsoleSecret>().read(); });
    EXPECT_EQ(read.wait_for(500ms), std::future_status::ready);
    asking.join();
    EXPECT_EQ(read.get(), secret);
}

// The link does not test the release key itself: the flow reports a missing one.
TEST_F(ConsoleLink, AnUpdateLinkStartsTheUpdateFlowOnceThePortIsKnown) {
    if (!cv::release_key().empty()) {
        GTEST_SKIP() << "this build has a release key: the flow would go on to the release check";
    }
    t.state.get<cv::ConsolePort>().replace(std::uint16_t{9});
    const std::string payload =
        R"({"detail":{"reason":"updater_not_configured: this build has no )"
        R"(release public key; use the verified download page"},"phase":"error"})";
    cv::links::run_console_link(t.app, window, link("corvantine://update?x=1"), quick, {});
    EXPECT_EQ(window.wait_for_scripts(1, 5s),
              std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('corvantine-update',{detail:" + payload +
                  "}));"});
    EXPECT_EQ(t.platform.emitted(),
              (std::vector<std::pair<std::string, std::string>>{{"corvantine-update", payload}}));
}

} // namespace
