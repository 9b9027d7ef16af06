// The deep-link handler over the headless platform: window actions, scripts run and held, the
// payload's form, and console links handled on threads of their own.

#include "config/built_in.h"
#include "links/deep_links.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Links go into the headless platform as one payload, and the checks then read what came of them:
// the window's recorded actions and scripts, and the scripts held in the app's state. The fixture
// registers the handler before a test body runs, so a test just opens links. Links that need no
// console have acted by the time open_urls returns, while console links answer from other threads
// after port_wait and have to be waited for. The window's records pile up until cleared, so tests
// that reuse it call clear() first.
const std::string s40(40, 'c');
// Sixteen characters is the shortest state a session link may carry, as forty is the shortest
// code.
const std::string s16(16, 's');
// A token has exactly 43 characters, so s43.substr(1), with 42, makes a link that is refused.
const std::string s43(43, 't');
const std::string unavailable = "window.dispatchEvent(new "
                                "CustomEvent('corvantine-connect-failed',{detail:{reason:'"
                                "sidecar_unavailable'}}));";

// Spells out the expected script by hand, so that a change in the real text shows up as a failure.
// The target goes in twice and unescaped, which suits targets without quotes or backslashes.
std::string open_script(const std::string& to) {
    return "window.__corvantineOpenTo = \"" + to +
           "\"; window.dispatchEvent(new CustomEvent('corvantine-open',{detail:{to:\"" + to +
           "\"}}));";
}

// Members are initialised in order: t has to stay ahead of window, which is a reference into its
// platform.
struct Handler : ::testing::Test {
    cv::testing::TestApp t;
    cv::platform::HeadlessWindow& window = t.platform.main();
    // Half a second is long enough to tell a handler that returned at once from one that blocked,
    // and short enough to sit through in a test.
    cv::links::ConsoleLinkTiming timing{.port_wait = 500ms, .poll = 20ms};

    void open_urls(const Strings& urls) { t.platform.open_urls(nlohmann::json(urls).dump()); }

    void SetUp() override { t.platform.on_open_urls(cv::links::deep_link_handler(t.app, timing)); }

    struct Held {
        std::optional<std::string> open, session, onboard;
    };
    // An empty member means that no script of that kind is held.
    Held held() {
        return {t.state.get<cv::PendingOpen>().read(), t.state.get<cv::PendingSession>().read(),
                t.state.get<cv::PendingOnboard>().read()};
    }
};

// A refused open target still brings the window up, but runs and holds nothing. A refused auth,
// session or onboard link leaves the window alone. An accepted auth link just focuses the window
// and navigates, with nothing held.
TEST_F(Handler, EachKindActsOnTheWindowAndHoldsItsScript) {
    const Strings shown = {"show", "unminimize", "focus"};
    const std::string session = "window.__corvantineSessionLink = {code:'" + s40 + "',state:'" +
                                s16 +
                                "'}; window.dispatchEvent(new "
                                "CustomEvent('corvantine-session',{detail:{code:'" +
                                s40 + "',state:'" + s16 + "'}}));";
    const std::string onboard = "window.__corvantineOnboardToken = '" + s43 +
                                "'; window.dispatchEvent(new "
                                "CustomEvent('corvantine-onboard',{detail:{token:'" +
                                s43 + "'}}));";
    // The plus in next=/a+b is read as a space and written back as %20.
    const std::string auth = "window.location.assign(\"corvantine-app://localhost/auth/"
                             "confirm?code=abc&provider=github&next=/a%20b\")";
    // Trailing members left out of a case are empty, so {url, {}, {}} expects no action, no script
    // and nothing held.
    struct Case {
        std::string url;
        Strings actions;
        Strings scripts;
        std::optional<std::string> open, session, onboard; // held afterwards
    };
    const Case cases[] = {
        {"corvantine://open?to=/build?tab=1",
         shown,
         {open_script("/build?tab=1")},
         open_script("/build?tab=1")},
        {"corvantine://open", shown, {}},
        {"corvantine://open?to=//evil.example&to=/ok", shown, {}},
        {"corvantine://open?to=/auth/desktop-return%3Fcode%3Dabc", shown, {}},
        {"corvantine://auth?code=abc&provider=github&next=/a+b", {"focus"}, {auth}},
        {"corvantine://auth?provider=github", {}, {}},
        {"corvantine://session?code=" + s40 + "&state=" + s16, shown, {session}, {}, session},
        {"corvantine://session?code=" + s40.substr(1) + "&state=" + s16, {}, {}},
        {"corvantine://onboard?token=" + s43, shown, {onboard}, {}, {}, onboard},
        {"corvantine://onboard?token=" + s43.substr(1), {}, {}},
    };
    for (const auto& c : cases) {
        window.clear();
        // The cases share one app. Without this the script held for /build?tab=1 would still be
        // there when the next link, which has no target, expects none.
        t.state.get<cv::PendingOpen>().take();
        t.state.get<cv::PendingSession>().take();
        t.state.get<cv::PendingOnboard>().take();

        open_urls({c.url});
        EXPECT_EQ(window.actions(), c.actions) << c.url;
        EXPECT_EQ(window.scripts(), c.scripts) << c.url;
        const auto h = held();
        EXPECT_EQ(h.open, c.open) << c.url;
        EXPECT_EQ(h.session, c.session) << c.url;
        EXPECT_EQ(h.onboard, c.onboard) << c.url;
    }
}

// A missing token and an empty one count the same, and the slashes after the scheme may be left
// out. The two scripts differ by their nonce alone, and the later one replaces the earlier in the
// single onboard record.
TEST_F(Handler, TokenLessOnboardLinksHoldTheLatestNonce) {
    open_urls({"corvantine://onboard", "corvantine:onboard?token="});
    const auto scripts = window.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0], scripts[1]);
    for (const auto& script : scripts) {
        EXPECT_TRUE(script.starts_with("window.__corvantineOnboardOpen = '")) << script;
    }
    EXPECT_EQ(held().onboard, scripts[1]);
    EXPECT_EQ(window.actions(),
              (Strings{"show", "unminimize", "focus", "show", "unminimize", "focus"}));
}

// The window shows another page (one of the remote service's): a link brings the app's page
// back before its script, which reaches only that page. A script that arrives meanwhile by
// itself (a console link's answer) waits for the app's page.
TEST_F(Handler, ALinkReachesOnlyTheAppsPageAndBringsItBack) {
    const std::string remote = std::string(cv::built_in::default_remote_origin) + "/pricing";
    window.load_page(remote);
    // Clearing after the load leaves just what the link itself causes.
    window.clear();
    open_urls({"corvantine://open?to=/a"});
    EXPECT_EQ(window.actions(), (Strings{"show", "unminimize", "app-page", "focus"}));
    EXPECT_EQ(window.scripts(), Strings{open_script("/a")});
    EXPECT_TRUE(window.page_url().starts_with("corvantine-app://localhost/"));

    window.load_page(remote);
    window.clear();
    open_urls({"corvantine://connect?key=cv_k"});
    // Sleeps 800 ms in all, past the 500 ms wait, so the answer has been made by now and the empty
    // list means it was kept back, not that it is late.
    std::this_thread::sleep_for(timing.port_wait + 300ms);
    EXPECT_EQ(window.scripts(), Strings{});
    window.load_page("corvantine-app://localhost/orchestrators/terminal");
    EXPECT_EQ(window.scripts(), Strings{unavailable});
}

TEST_F(Handler, ASecondOpenLinkReplacesTheHeldScript) {
    open_urls({"corvantine://open?to=/a"});
    open_urls({"corvantine://open?to=/b"});
    // Both scripts ran in the window, yet the record has room for one, so /b is what remains.
    EXPECT_EQ(window.scripts(), (Strings{open_script("/a"), open_script("/b")}));
    EXPECT_EQ(held().open, open_script("/b"));
}

// One bad element drops the good links beside it: a valid link followed by 5 or null yields no
// script at all. The number in a case is how many scripts run, and a link that runs one also adds
// three window actions.
TEST_F(Handler, APayloadThatIsNotAnArrayOfUrlsIsIgnoredWhole) {
    const std::pair<std::string, std::size_t> cases[] = {
        {R"(["corvantine://open?to=/a"])", 1},
        {R"(["corvantine://open?to=/a","corvantine://open?to=/b"])", 2},
        {"", 0},
        {"not json", 0},
        {"{}", 0},
        {R"("corvantine://open?to=/a")", 0},
        {R"({"urls":["corvantine://open?to=/a"]})", 0},
        {R"(["corvantine://open?to=/a",5])", 0},
        {R"(["corvantine://open?to=/a",null])", 0},
        {R"(["corvantine://open?to=/a","no scheme"])", 0},
        {R"(["corvantine://open?to=/a")", 0},
        {"[]", 0},
    };
    for (const auto& [payload, scripts] : cases) {
        window.clear();
        // Goes straight to the platform, since the fixture's open_urls would turn the text into a
        // valid array.
        t.platform.open_urls(payload);
        EXPECT_EQ(window.scripts().size(), scripts) << payload;
        EXPECT_EQ(window.actions().size(), 3 * scripts) << payload;
    }
}

TEST_F(Handler, ConsoleLinksWaitOnThreadsOfTheirOwnWithoutHoldingUpTheRest) {
    const auto start = std::chrono::steady_clock::now();
    open_urls({"corvantine://connect?key=cv_k", "corvantine://open?to=/a", "corvantine://update",
               "corvantine://nothing"});
    // Handled in order at once: the console links wait elsewhere.
    EXPECT_LT(std::chrono::steady_clock::now() - start, timing.port_wait);
    EXPECT_EQ(window.scripts(), Strings{open_script("/a")});
    EXPECT_EQ(window.actions(), (Strings{"show", "unminimize", "focus"}));

    // No console this launch: each of the three hears it after its own wait, all at about the
    // same time.
    const auto scripts = window.wait_for_scripts(4, 10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(scripts, (Strings{open_script("/a"), unavailable, unavailable, unavailable}));
    EXPECT_GE(elapsed, timing.port_wait);
    // Three waits in a row would take 1500 ms, so staying under 1000 ms shows that they overlap.
    EXPECT_LT(elapsed, 2 * timing.port_wait);
    EXPECT_EQ(held().open, open_script("/a"));
}

// A link still waiting for the console when the shell quits ends with it, and nothing is left
// running that would reach the shell's state once it is gone.
TEST(QuittingShell, EndsALinkThatWaitsForTheConsole) {
    // Held by pointer so that the test decides when the shell is destroyed.
    auto t = std::make_unique<cv::testing::TestApp>();
    t->platform.on_open_urls(
        cv::links::deep_link_handler(t->app, {.port_wait = 30s, .poll = 20ms}));
    t->platform.open_urls(R"(["corvantine://connect?key=cv_k"])");
    // Gives the link time to begin its wait. With 30 s to go, a shutdown that takes under a second
    // must have cut that wait short.
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    t.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Time for a thread left behind to read the records that are gone (the sanitizers see it).
    std::this_thread::sleep_for(200ms);
}

} // namespace
