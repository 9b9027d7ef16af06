// The menu bar: the standard menus with their roles, and the shell's own items by id.
#include "config/built_in.h"
#include "platform/gtk/application.h"
#include "platform/gtk/main_thread.h"

#include <array>

namespace cv::platform::gtk {
namespace {

// One entry becomes one application action, which menu items reach as "app." plus the name.
struct Role {
    std::string_view name;
    std::string_view accelerator; // empty: the web view's own key handling applies
};

// A name here needs a matching branch in activate_role, or its action does nothing. A menu item
// whose role is not listed points at an action that does not exist, and GTK shows it greyed out.
constexpr auto roles = std::to_array<Role>({
    {"about", ""},
    {"quit", "<Control>q"},
    {"close", "<Control>w"},
    {"undo", ""},
    {"redo", ""},
    {"cut", ""},
    {"copy", ""},
    {"paste", ""},
    {"select-all", ""},
    {"reload", ""},
    {"fullscreen", "F11"},
    {"minimize", ""},
    {"zoom", ""},
    {"help", ""},
});

// All the shell's own items share this action; the item's id travels as the action's string
// target.
constexpr std::string_view shell_item_action = "shell-item";

} // namespace

// Only builds data and touches no GTK object, so it needs no hop to the main thread. Items carry a
// role and an empty id, which is how set_menu_bar tells them from the shell's own.
Result<MenuBar> GtkPlatform::default_menu_bar() {
    const std::string product(built_in::product_name);
    auto item = [](std::string label, std::string role) {
        return MenuItem{.id = "", .label = std::move(label), .role = std::move(role)};
    };
    return MenuBar{{
        {product, {item("About " + product, "about"), item("Quit " + product, "quit")}},
        {"File", {item("Close Window", "close")}},
        {"Edit",
         {item("Undo", "undo"), item("Redo", "redo"), item("Cut", "cut"), item("Copy", "copy"),
          item("Paste", "paste"), item("Select All", "select-all")}},
        {"View", {item("Reload", "reload"), item("Toggle Full Screen", "fullscreen")}},
        {"Window", {item("Minimize", "minimize"), item("Zoom", "zoom")}},
        {"Help", {item(product + " Help", "help")}},
    }};
}

// May be called from any thread: call() blocks until the main thread has refilled the model, which
// is why the lambda can take `bar` by reference.
Status GtkPlatform::set_menu_bar(const MenuBar& bar) {
    return call([&]() -> Status {
        if (!app_) {
            return fail("menu_unavailable: the application is not running");
        }
        // GTK 3 windows only follow the menu bar model they were created with, so the bar set at
        // start-up is refilled rather than replaced.
        g_menu_remove_all(menu_bar_.get());
        // The model's top level holds one submenu per menu; the items sit one level below.
        for (const auto& submenu : bar.menus) {
            g_autoptr(GMenu) section = g_menu_new();
            for (const auto& entry : submenu.items) {
                g_autoptr(GMenuItem) item = g_menu_item_new(entry.label.c_str(), nullptr);
                if (entry.role.empty()) {
                    // The id is set as a separate value rather than written into the action
                    // string, so its characters are never parsed as action syntax. The item takes
                    // over the new variant's floating reference.
                    g_menu_item_set_action_and_target_value(
                        item, ("app." + std::string(shell_item_action)).c_str(),
                        g_variant_new_string(entry.id.c_str()));
                } else {
                    // Role "close" gives "app.close", the action prepare_menus registered under
                    // that name.
                    g_menu_item_set_detailed_action(item, ("app." + entry.role).c_str());
                }
                // The menu copies the item's attributes, so the local reference can go at the end
                // of each pass.
                g_menu_append_item(section, item);
            }
            g_menu_append_submenu(menu_bar_.get(), submenu.title.c_str(), G_MENU_MODEL(section));
        }
        return {};
    });
}

// Replaces any earlier handler; the lock pairs with the one taken when a shell item is activated.
void GtkPlatform::on_menu(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

// Needs app_ set and the application registered, since GTK accepts a menu bar only then. The bar
// starts empty and set_menu_bar fills this same object.
void GtkPlatform::prepare_menus() {
    menu_bar_.reset(g_menu_new());
    gtk_application_set_menubar(app(), G_MENU_MODEL(menu_bar_.get()));
    for (const auto& role : roles) {
        g_autoptr(GSimpleAction) action =
            g_simple_action_new(std::string(role.name).c_str(), nullptr);
        // One callback serves all the roles: it reads the name back from the action that fired.
        g_signal_connect(
            action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                static_cast<GtkPlatform*>(self)->activate_role(g_action_get_name(G_ACTION(a)));
            }),
            this);
        g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(action));
        if (!role.accelerator.empty()) {
            const std::string accel(role.accelerator);
            // GTK expects a null-terminated list, so F11 is passed as {"F11", nullptr}.
            const char* accels[] = {accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(app(), ("app." + std::string(role.name)).c_str(),
                                                  accels);
        }
    }
    // The parameter type must stay a string to match the target set_menu_bar gives; with another
    // type GTK would disable the items.
    g_autoptr(GSimpleAction) shell_item =
        g_simple_action_new(std::string(shell_item_action).c_str(), G_VARIANT_TYPE_STRING);
    g_signal_connect(shell_item, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                         auto* self = static_cast<GtkPlatform*>(data);
                         std::function<void(const std::string&)> handler;
                         {
                             // The handler is copied under the lock and called after it is
                             // released, so a handler that calls on_menu does not deadlock.
                             std::lock_guard lock(self->mutex_);
                             handler = self->menu_handler_;
                         }
                         if (handler) {
                             handler(g_variant_get_string(parameter, nullptr));
                         }
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(shell_item));
}

// Quit comes first because it works without a window; the other roles need main_ and do nothing
// before it exists. An unknown role falls through without effect.
void GtkPlatform::activate_role(const std::string& role) {
    if (role == "quit") {
        g_application_quit(G_APPLICATION(app()));
        return;
    }
    if (!main_) {
        return;
    }
    GtkWindow* window = main_->gtk_window();
    WebKitWebView* view = main_->web_view();
    static constexpr std::array<std::pair<std::string_view, const char*>, 6> editing = {{
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},
        {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    }};
    for (const auto& [name, command] : editing) {
        if (role == name) {
            webkit_web_view_execute_editing_command(view, command);
            return;
        }
    }
    if (role == "close") {
        // Asks for a close as the title bar's button does, so a delete-event handler still has its
        // say.
        gtk_window_close(window);
    } else if (role == "reload") {
        webkit_web_view_reload(view);
    } else if (role == "fullscreen") {
        // The state is a set of flags read from the window itself, so the toggle stays right when
        // the window manager changed it, or when the window is maximized as well.
        const auto state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)));
        if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
            gtk_window_unfullscreen(window);
        } else {
            gtk_window_fullscreen(window);
        }
    } else if (role == "minimize") {
        gtk_window_iconify(window);
    } else if (role == "zoom") {
        main_->toggle_maximize();
    } else if (role == "about") {
        gtk_show_about_dialog(window, "program-name", config_.product_name.c_str(), "version",
                              config_.version.c_str(), "comments", config_.description.c_str(),
                              nullptr);
    } else if (role == "help") {
        g_app_info_launch_default_for_uri(config_.default_remote_origin.c_str(), nullptr, nullptr);
    }
}

} // namespace cv::platform::gtk
