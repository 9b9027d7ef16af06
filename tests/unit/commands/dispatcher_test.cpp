/*
 * Sends requests through the dispatcher and compares the exact answers for unknown names, bad
 * arguments, an update without a release key and client error logging. The logging test depends on
 * cv::commands::COUNT, a counter shared by the whole process, so the tests before it must leave
 * that counter alone and it works from the value it finds.
 */
#include "commands/client_errors.h"
#include "config/config.h"
#include "tests/unit/commands/call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace {

using cv::testing::call;
using cv::testing::json_request;

// Wraps a message as a failed Result, so one comparison checks both that the call failed and its
// full text.
cv::Result<std::string> error(std::string text) {
    return cv::fail(std::move(text));
}

// Names match exactly: a capital letter or a trailing space makes another name. The empty name
// gives "Command  not found", with two spaces.
TEST(Dispatcher, NamesOutsideTheTableGetTheCommandLayersNotFoundAnswer) {
    cv::testing::TestApp t;
    for (const std::string name :
         {"no_such_command", "Open_external", "open_external ", "", "plugin:dialog|open"}) {
        EXPECT_EQ(call(t.app, json_request(name, "{}")), error("Command " + name + " not found"))
            << name;
    }
}

TEST(Dispatcher, ArgumentErrorsAreAnsweredBeforeAnyBodyRuns) {
    cv::testing::TestApp t;
    // Other tests in the same process may have raised the counter, so it is compared with this
    // value and not with zero.
    const auto count_before = cv::commands::COUNT.load();
    struct Case {
        std::string name;
        std::string body;
        bool raw;
        std::string expected;
    };
    // A null, an array and a key in the wrong case all count as a missing `url`. `title` is
    // optional, so a wrong type is its error case, while save_download refuses a body that is not
    // raw.
    const std::vector<Case> cases = {
        {"open_external", "{}", false, "invalid_arguments: open_external needs `url` as text"},
        {"open_external", R"({"url":null})", false,
         "invalid_arguments: open_external needs `url` as text"},
        {"open_external", R"({"url":["https://x"]})", false,
         "invalid_arguments: open_external needs `url` as text"},
        {"open_external", R"({"URL":"https://x"})", false,
         "invalid_arguments: open_external needs `url` as text"},
        {"open_external", "https://x", true,
         "invalid_arguments: open_external needs `url` as text"},
        {"open_external", "not json", false,
         "invalid_arguments: open_external needs `url` as text"},
        {"guard_gate", R"({"path":7})", false,
         "invalid_arguments: guard_gate needs `path` as text"},
        {"log_client_error", R"({"message":"m"})", false,
         "invalid_arguments: log_client_error needs `kind` as text"},
        {"log_client_error", R"({"kind":"error"})", false,
         "invalid_arguments: log_client_error needs `message` as text"},
        {"pick_folder", R"({"title":5})", false,
         "invalid_arguments: pick_folder needs `title` as text or null"},
        {"save_download", R"({"name":"x.txt"})", false, "save_download_expects_bytes"},
    };
    for (const auto& c : cases) {
        auto request = json_request(c.name, c.body);
        // json_request marks each request as not raw, so the case's own value has to be set
        // afterwards.
        request.raw = c.raw;
        EXPECT_EQ(call(t.app, request), error(c.expected)) << c.name << " " << c.body;
    }
    // An unchanged counter shows that the refused log_client_error calls used up none of the
    // launch's allowance, and the empty dialog list shows that pick_folder opened nothing.
    EXPECT_EQ(cv::commands::COUNT.load(), count_before);
    EXPECT_TRUE(t.platform.dialog_titles().empty());
}

TEST(Dispatcher, InstallUpdateWithoutAReleaseKeyPointsToTheDownloadPage) {
    if (!cv::release_key().empty()) {
        GTEST_SKIP() << "this build carries a release key";
    }
    cv::testing::TestApp t;
    EXPECT_EQ(call(t.app, json_request("install_update", "{}")),
              error("updater_not_configured: this build has no release public key; use the "
                    "verified download page"));
}

// COUNT lives for the whole process, so this is the only test that lets calls through.
TEST(LogClientError, LogsTheFirst200CallsOfALaunchUnderTheirTags) {
    // HOME must point at the temporary directory before the application exists. Destruction runs
    // the other way: the application stops, HOME is restored, then the directory goes.
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env("HOME", home.path().string());
    cv::testing::TestApp t;
    const auto before = cv::commands::COUNT.load();
    // Keeps the unsigned 200 - before further down from wrapping round.
    ASSERT_LT(before, 200U);

    // More calls than the cap, from several threads at once.
    std::vector<std::thread> pages;
    // Four threads with 60 calls make 240, so at least 40 of them fall beyond the cap.
    for (int p = 0; p < 4; ++p) {
        pages.emplace_back([&, p] {
            for (int i = 0; i < 60; ++i) {
                const std::string kind = i % 2 == 0 ? "unhandledrejection" : "warning";
                const auto answer = call(
                    t.app, json_request("log_client_error",
                                        nlohmann::json{{"kind", kind},
                                                       {"message", kind + " " + std::to_string(p) +
                                                                       "-" + std::to_string(i)}}
                                            .dump()));
                // Calls beyond the cap get the same answer, so a page cannot tell whether its
                // error was logged.
                EXPECT_EQ(answer, "null");
            }
        });
    }
    for (auto& page : pages) {
        page.join();
    }

    const auto log_path = cv::testing::log_file();
    const std::string log = cv::testing::read_text(log_path);
    std::istringstream lines(log);
    std::set<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string seconds, tag, kind, id;
        // The message itself starts with the kind, so a line reads like "<seconds> error warning
        // 2-17" and the last two fields rebuild the message. The kind "warning" is filed under the
        // tag "error".
        fields >> seconds >> tag >> kind >> id;
        EXPECT_EQ(tag, kind == "unhandledrejection" ? "unhandledrejection" : "error") << line;
        messages.insert(kind + " " + id);
    }
    // Thread and call number make each message unique, so the size of the set counts distinct
    // messages; a line written twice would not raise it.
    EXPECT_EQ(messages.size(), 200 - before);

    // The next call is answered the same way and writes nothing.
    EXPECT_EQ(call(t.app, json_request("log_client_error", R"({"kind":"error","message":"late"})")),
              "null");
    EXPECT_EQ(cv::testing::read_text(log_path), log);
}

} // namespace
