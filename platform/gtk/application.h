#pragma once

#include "config/config.h"
#include "platform/gtk/owned.h"
#include "platform/gtk/schemes.h"
#include "platform/gtk/window.h"
#include "platform/link_queue.h"
#include "platform/platform.h"

#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <vector>
#include <webkit2/webkit2.h>

namespace cv::platform::gtk {

class GtkPlatform : public Platform {
  public:
    GtkPlatform(std::vector<std::string> services, int argc, char** argv);

    int run(Hooks hooks) override;
    void quit() override;
    Window* window(const std::string& label) override;
    void run_on_main(std::function<void()> task) override;
    void emit(const std::string& event, const std::string& payload_json) override;
    Paths paths() override;
    Result<MenuBar> default_menu_bar() override;
    Status set_menu_bar(const MenuBar& bar) override;
    void on_menu(std::function<void(const std::string&)> handler) override;
    void on_open_urls(std::function<void(const std::string&)> handler) override;
    void pick_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override;
    void reveal_in_file_manager(const std::string& path) override;
    void platform_command(CommandRequest request, Responder respond) override;

  private:
    static void on_startup(GApplication*, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer self);
    // The navigation hook, asked for each navigation of the main web view (navigation.cpp).
    static gboolean on_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);
    void decide(WebKitPolicyDecision* decision, const Navigation& navigation);

    GtkApplication* app() const { return app_.get(); }
    bool has_service(std::string_view name) const;
    // Creates the main window and runs setup, once, on the first activation or link.
    void ensure_main_window();
    // The menu bar model, the standard items' actions and the one action of the shell's items.
    void prepare_menus();
    void activate_role(const std::string& role);
    // A notification with a tag replaces the one of the same tag; a click on it focuses the
    // window and tells the page the tag.
    void notify(const std::string& title, const std::string& body, const std::string& tag);
    void prepare_notifications();
    // The "plugin:…" commands, on the main thread.
    void serve_command(const CommandRequest& request, const Responder& answer);
    std::string shell_version() const;

    std::vector<std::string> services_;
    int argc_;
    char** argv_;
    Config config_ = build_config();
    Owned<GtkApplication> app_;
    Owned<GMenu> menu_bar_; // the menu bar model, kept for the application's life
    Hooks hooks_;
    SchemeHandlers scheme_handlers_;
    std::unique_ptr<MainWindow> main_;

    std::mutex mutex_;
    std::function<void(const std::string&)> menu_handler_;
    LinkQueue links_;
};

} // namespace cv::platform::gtk
