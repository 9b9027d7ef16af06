#include "config/built_in.h"
#include "config/config.h"
#include "config/permissions.h"

#include <gtest/gtest.h>
#include <set>

namespace {

const std::string local = "corvantine-app://localhost/orchestrators/terminal";

struct AccessCase {
    const char* name;
    std::string command;
    std::string window;
    std::string page;
    bool allowed;
};

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, Decision) {
    const auto& c = GetParam();
    EXPECT_EQ(cv::permissions::allowed(c.command, c.window, c.page), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Access,
    ::testing::Values(
        AccessCase{"shell_command_local", "install_update", "main", local, true},
        AccessCase{"shell_command_any_window", "open_external", "other", local, true},
        AccessCase{"shell_command_remote", "open_external", "main", "https://evil.example/", false},
        AccessCase{"lookalike_origin", "open_external", "main",
                   "corvantine-app://localhost.evil.example/", false},
        AccessCase{"origin_with_port", "open_external", "main", "corvantine-app://localhost:1/",
                   false},
        AccessCase{"origin_alone", "log_client_error", "main", "corvantine-app://localhost", true},
        AccessCase{"granted_plugin", "plugin:dialog|open", "main", local, true},
        AccessCase{"ungranted_dialog_save", "plugin:dialog|save", "main", local, false},
        AccessCase{"ungranted_dialog_message", "plugin:dialog|message", "main", local, false},
        AccessCase{"updater_check", "plugin:updater|check", "main", local, false},
        AccessCase{"link_service", "plugin:deep-link|register", "main", local, false},
        AccessCase{"granted_plugin_other_window", "plugin:dialog|open", "settings", local, false},
        AccessCase{"granted_plugin_remote_page", "plugin:notification|notify", "main",
                   "https://app.corvantine.example/", false},
        AccessCase{"window_resize_not_granted", "plugin:window|set_size", "main", local, false},
        AccessCase{"drag_granted", "plugin:window|start_dragging", "main", local, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The table's 97 grants, and withdrawing a notification the page raised.
TEST(Grants, NinetyEightDistinctForTheMainWindow) {
    std::set<std::string_view> names;
    for (const auto& g : cv::permissions::grants()) {
        EXPECT_TRUE(g.command.starts_with("plugin:")) << g.command;
        EXPECT_EQ(g.window, "main");
        names.insert(g.command);
    }
    EXPECT_EQ(cv::permissions::grants().size(), 98u);
    EXPECT_EQ(names.size(), 98u);
    EXPECT_TRUE(names.contains("plugin:notification|remove_active"));
}

TEST(Configuration, MainWindowAndReleaseSettings) {
    const auto config = cv::build_config();
    EXPECT_EQ(config.product_name, "Corvantine");
    EXPECT_EQ(config.version, "0.3.69");
    EXPECT_EQ(config.main_window.label, "main");
    EXPECT_EQ(config.main_window.first_page, "/orchestrators/terminal");
    EXPECT_EQ(config.main_window.width, 1280u);
    EXPECT_EQ(config.main_window.height, 860u);
    EXPECT_EQ(config.main_window.min_width, 390u);
    EXPECT_EQ(config.main_window.min_height, 620u);
    ASSERT_EQ(config.release_endpoints.size(), 2u);
    EXPECT_TRUE(config.release_endpoints[0].starts_with(config.default_remote_origin + "/"));
    EXPECT_TRUE(config.release_endpoints[1].starts_with(config.alternate_remote_origin + "/"));
    EXPECT_NE(config.release_endpoints[0].find(
                  "target={{target}}&arch={{arch}}&current_version={{current_version}}"),
              std::string::npos);
}

} // namespace

// What the main window may show: the app's own pages and the deployment's two remote origins,
// by origin (scheme, host and port), nothing else.
TEST(WindowPages, TheAppsOwnAndTheRemoteServicesOnly) {
    const std::string remote(cv::built_in::default_remote_origin);
    const std::string alternate(cv::built_in::alternate_remote_origin);
    const std::pair<std::string, bool> cases[] = {
        {local, true},
        {"corvantine-app://localhost", true},
        {remote + "/pricing?x=1#y", true},
        {alternate + "/", true},
        {remote, true},
        {"corvantine-app://localhost.evil.example/", false},
        {"corvantine-app://localhost:1/", false},
        {remote + ".evil.example/", false},
        {remote + ":8443/", false},
        {"http://" + remote.substr(remote.find("://") + 3) + "/", remote.starts_with("http:")},
        {"https://elsewhere.example/", false},
        {"http://127.0.0.1:9/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"file:///etc/passwd", false},
        {"corvantine://auth?code=abc", false},
        {"corvantine-ipc://localhost/log_client_error", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& [page, shown] : cases) {
        EXPECT_EQ(cv::permissions::window_may_show(page), shown) << page;
    }
}
