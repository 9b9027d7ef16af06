#include "config/config.h"
#include "console/local_record.h"
#include "tests/support/scripts.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>

namespace cv::console {
namespace {

std::string ready_script(const std::string& record) {
    return "window.__corvantineLocal = " + record +
           "; window.dispatchEvent(new CustomEvent('corvantine-local-ready',{detail:" + record +
           "}));";
}

std::string updater() {
    return release_key().empty() ? "false" : "true";
}

struct RecordCase {
    const char* name;
    std::optional<OllamaPlaneValue> ollama;
    std::optional<std::string> secret;
    std::string record_after_updater; // the record from its "ollama" member on
};

class LocalRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LocalRecord, IsCompactWithItsMembersInNameOrder) {
    testing::TestApp t;
    t.state.get<OllamaPlane>().replace(GetParam().ollama);
    t.state.get<ConsoleSecret>().replace(GetParam().secret);
    notify_local_ready(t.app, 7881);
    EXPECT_EQ(t.platform.main().scripts(),
              std::vector<std::string>{ready_script("{\"native_updater\":" + updater() + "," +
                                                    GetParam().record_after_updater + "}")});
}

const std::string secret(64, 'f');

INSTANTIATE_TEST_SUITE_P(
    Records, LocalRecord,
    ::testing::Values(
        RecordCase{
            "own_model_server", OllamaPlaneValue{"http://127.0.0.1:11435", true}, secret,
            R"("ollama":{"adopted":false,"baseUrl":"http://127.0.0.1:11435","embedded":true},"port":7881,"ready":true,"secret":")" +
                secret + "\""},
        RecordCase{
            "adopted_on_ipv6", OllamaPlaneValue{"http://[::1]:11434", false}, secret,
            R"("ollama":{"adopted":true,"baseUrl":"http://[::1]:11434","embedded":false},"port":7881,"ready":true,"secret":")" +
                secret + "\""},
        RecordCase{"no_model_server", std::nullopt, secret,
                   R"("ollama":null,"port":7881,"ready":true,"secret":")" + secret + "\""},
        RecordCase{"no_secret", std::nullopt, std::nullopt,
                   R"("ollama":null,"port":7881,"ready":true,"secret":null)"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(LocalDown, DispatchesTheReasonAndLogsIt) {
    testing::TempDir home;
    testing::ScopedEnv home_env("HOME", home.path().string());
    testing::TestApp t;
    emit_local_down(t.app, DownReason::stopped);
    emit_local_down(t.app, DownReason::gave_up);
    EXPECT_EQ(t.platform.main().scripts(),
              (std::vector<std::string>{
                  "window.dispatchEvent(new "
                  "CustomEvent('corvantine-local-down',{detail:{reason:'stopped'}}));",
                  "window.dispatchEvent(new "
                  "CustomEvent('corvantine-local-down',{detail:{reason:'gave_up'}}));"}));
    const std::string log = testing::read_text(testing::log_file());
    EXPECT_NE(log.find(" sidecar local service stopped\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" sidecar local service gave_up\n"), std::string::npos) << log;
}

TEST(LocalDown, NothingRunsWithoutAMainWindow) {
    testing::TestApp t;
    t.config.main_window.label = "elsewhere";
    notify_local_ready(t.app, 7881);
    emit_local_down(t.app, DownReason::stopped);
    EXPECT_TRUE(t.platform.main().scripts().empty());
}

} // namespace
} // namespace cv::console
