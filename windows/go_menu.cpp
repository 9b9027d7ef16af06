#include "windows/go_menu.h"

#include <algorithm>
#include <array>
#include <string>

namespace cv::windows {

namespace {

struct GoTarget {
    std::string_view id;
    std::string_view label;
    std::string_view path;
};

constexpr auto go_targets = std::to_array<GoTarget>({
    {"go-home", "Home", "/dashboard/decisions"},
    {"go-build", "Build", "/build"},
    {"go-models", "Local models", "/dashboard/offline-work"},
    {"go-settings", "Settings", "/dashboard/settings"},
});

// Between View and Window of: application menu, File, Edit, View, Window, Help.
constexpr std::size_t go_position = 4;

// The page decides how to get there; PATH is one of the fixed paths above, never outside text.
std::string go_script(std::string_view path) {
    return "window.dispatchEvent(new CustomEvent('corvantine-go',{detail:{to:'" +
           std::string(path) + "'}}));";
}

void on_go_item(App& app, const std::string& item_id) {
    const auto target = std::find_if(go_targets.begin(), go_targets.end(),
                                     [&](const GoTarget& t) { return t.id == item_id; });
    if (target == go_targets.end()) {
        return;
    }
    platform::Window* window = app.platform.window(app.config.main_window.label);
    if (window == nullptr) {
        return;
    }
    // Each request may be refused by the window system; the page is told where to go anyway,
    // and it is the app's own page that is told.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    window->show_app_page();
    window->eval_script(go_script(target->path));
}

} // namespace

Status install_go_menu(App& app) {
    platform::Submenu go{.title = "Go", .items = {}, .enabled = true};
    for (const auto& target : go_targets) {
        go.items.push_back({.id = std::string(target.id),
                            .label = std::string(target.label),
                            .role = "",
                            .enabled = true});
    }
    auto bar = app.platform.default_menu_bar();
    if (!bar) {
        return fail(bar.error());
    }
    auto& menus = bar->menus;
    menus.insert(menus.size() >= go_position ? menus.begin() + go_position : menus.end(),
                 std::move(go));
    if (auto set = app.platform.set_menu_bar(*bar); !set) {
        return set;
    }
    app.platform.on_menu([&app](const std::string& item_id) { on_go_item(app, item_id); });
    return {};
}

} // namespace cv::windows
