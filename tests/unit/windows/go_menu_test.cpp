/*
 * Installs the Go menu in a headless app and checks both its place in the menu bar and what a
 * click does. A click passes from the platform to the installed handler, which brings the window
 * forward, returns to the app's own page if needed and sends that page an event with the target
 * path. The tests read this back from the window's recorded actions and scripts. Other cases cover
 * foreign menu ids, a menu service that fails and a bar without the usual neighbours.
 */
#include "config/built_in.h"
#include "tests/support/test_app.h"
#include "windows/go_menu.h"

#include <gtest/gtest.h>

namespace {

// Builds the full script text expected, so a change in the event name, quoting or detail shape
// fails the comparison.
std::string go_script(const std::string& path) {
    return "window.dispatchEvent(new CustomEvent('corvantine-go',{detail:{to:'" + path + "'}}));";
}

TEST(GoMenu, StandsBetweenViewAndWindowWithItsFourItems) {
    cv::testing::TestApp t;
    ASSERT_TRUE(cv::windows::install_go_menu(t.app));
    const auto bar = t.platform.installed_menu();
    ASSERT_TRUE(bar);
    std::vector<std::string> titles;
    for (const auto& menu : bar->menus) {
        titles.push_back(menu.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Corvantine", "File", "Edit", "View", "Go",
                                                "Window", "Help"}));
    // Index 4 follows from the titles above: View is 3 and Window 5.
    const auto& go = bar->menus[4];
    EXPECT_TRUE(go.enabled);
    std::vector<std::string> items;
    for (const auto& item : go.items) {
        // An empty role sets these items apart from standard ones such as Copy; they are
        // recognised by id.
        EXPECT_TRUE(item.enabled && item.role.empty()) << item.id;
        items.push_back(item.id + "=" + item.label);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"go-home=Home", "go-build=Build",
                                               "go-models=Local models", "go-settings=Settings"}));
    // The standard items keep their roles, so Quit, Copy and Paste keep working.
    EXPECT_EQ(bar->menus[2].items[3].role, "copy");
}

TEST(GoMenu, BringsTheWindowForwardAndTellsThePageWhereToGo) {
    struct Case {
        std::string id;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"go-home", "/dashboard/decisions"},
        {"go-build", "/build"},
        {"go-models", "/dashboard/offline-work"},
        {"go-settings", "/dashboard/settings"},
    };
    for (const auto& c : cases) {
        cv::testing::TestApp t;
        ASSERT_TRUE(cv::windows::install_go_menu(t.app));
        // Starts minimised so that the state check at the end proves something. The unminimize
        // request alone would not, as it is also recorded for a window that was never minimised,
        // as the next test shows.
        t.platform.main().set_minimized(true);
        t.platform.click_menu(c.id);
        EXPECT_EQ(t.platform.main().actions(),
                  (std::vector<std::string>{"show", "unminimize", "focus"}))
            << c.id;
        EXPECT_EQ(t.platform.main().scripts(), std::vector<std::string>{go_script(c.path)});
        EXPECT_FALSE(*t.platform.main().is_minimized());
    }
}

// Whatever the window shows, Go tells the app's own page, loaded again first when it is not there.
TEST(GoMenu, BringsTheAppsPageBackBeforeTellingIt) {
    cv::testing::TestApp t;
    ASSERT_TRUE(cv::windows::install_go_menu(t.app));
    auto& window = t.platform.main();
    // Puts the window on a page of another origin. The "app-page" action then has to come after
    // the window is brought forward, and the script must still be sent exactly once.
    window.load_page(std::string(cv::built_in::alternate_remote_origin) + "/terms");
    t.platform.click_menu("go-build");
    EXPECT_EQ(window.actions(),
              (std::vector<std::string>{"show", "unminimize", "focus", "app-page"}));
    EXPECT_EQ(window.scripts(), std::vector<std::string>{go_script("/build")});
    EXPECT_TRUE(window.page_url().starts_with(cv::built_in::app_origin));
}

TEST(GoMenu, IgnoresEveryOtherMenuEvent) {
    cv::testing::TestApp t;
    ASSERT_TRUE(cv::windows::install_go_menu(t.app));
    // Near misses in case, trailing space and length, besides standard ids and an empty one: an id
    // has to match exactly.
    for (const std::string id : {"copy", "paste", "quit", "Go-home", "go-home ", "go", ""}) {
        t.platform.click_menu(id);
    }
    EXPECT_TRUE(t.platform.main().actions().empty());
    EXPECT_TRUE(t.platform.main().scripts().empty());
}

TEST(GoMenu, AFailingMenuServiceLeavesNoHandler) {
    cv::testing::TestApp t;
    // Set before installing, so the installation itself meets the failure and must pass its error
    // on unchanged.
    t.platform.fail_menus(true);
    EXPECT_EQ(cv::windows::install_go_menu(t.app),
              cv::Status(cv::fail("menu_unavailable: the test asked for a failing menu service")));
    // Without a handler the click has no effect; one registered before the failure would send a
    // script here.
    t.platform.click_menu("go-home");
    EXPECT_TRUE(t.platform.main().scripts().empty());
}

// A menu bar too short for the usual place gets the Go menu at its end.
class ShortMenuPlatform : public cv::platform::HeadlessPlatform {
  public:
    cv::Result<cv::platform::MenuBar> default_menu_bar() override {
        // Two menus, neither of them View or Window, so Go becomes the third and last.
        return cv::platform::MenuBar{{{"Corvantine", {}, true}, {"Edit", {}, true}}};
    }
};

TEST(GoMenu, IsAppendedWhenTheBarHasNoPlaceBetweenViewAndWindow) {
    cv::testing::TestAppOn<ShortMenuPlatform> t;
    ASSERT_TRUE(cv::windows::install_go_menu(t.app));
    const auto bar = t.platform.installed_menu();
    ASSERT_TRUE(bar);
    // An ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(bar->menus.size(), 3U);
    EXPECT_EQ(bar->menus.back().title, "Go");
}

} // namespace
