#pragma once

// An in-process platform for tests. It records what the shell asked for (scripts, window
// actions, titles, menus, emitted events, revealed files) and lets a test inject what the desktop
// would deliver (links, menu clicks, window events, dialog answers).

#include "platform/link_queue.h"
#include "platform/page_script_queue.h"
#include "platform/platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace cv::platform {

class HeadlessWindow : public Window {
  public:
    explicit HeadlessWindow(std::string label);

    std::string label() const override { return label_; }
    Status set_title(const std::string& title) override;
    Status show() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_size(Size physical) override;
    Status set_position(Position physical) override;
    Result<bool> is_minimized() override;
    Result<bool> is_fullscreen() override;
    Result<Position> outer_position() override;
    Result<Size> outer_size() override;
    Result<double> scale_factor() override;
    Result<std::vector<Rect>> available_monitors() override;
    void eval_script(std::string script) override;
    void show_app_page() override;
    void on_event(std::function<void(WindowEvent)> handler) override;
    void on_page_loaded(std::function<void()> handler) override;
    void on_page_replaced(std::function<void()> handler) override;

    // What the shell did, in order: "show", "unminimize", "focus", "title:<t>", "size:<w>x<h>",
    // "position:<x>,<y>", "app-page" (the app's page loaded in place of another).
    std::vector<std::string> actions() const;
    // The scripts that reached a page of the app's own origin, in order.
    std::vector<std::string> scripts() const;
    // Waits until at least `n` scripts have run, up to `timeout`; returns them.
    std::vector<std::string> wait_for_scripts(std::size_t n, std::chrono::milliseconds timeout);
    void clear();

    // Test controls.
    void set_monitors(std::vector<Rect> monitors);
    void set_minimized(bool minimized);
    void set_fullscreen(bool fullscreen);
    void set_geometry(Position position, Size size);
    void fire(WindowEvent event);
    // A document has loaded in the main frame: the page shown again (a reload), or the one at
    // `url`. The window starts on a loaded page of the app's own origin.
    void load_page();
    void load_page(const std::string& url);
    std::string page_url() const;

  private:
    void record(std::string action);
    void run_handlers(const std::vector<std::function<void()>> HeadlessWindow::*list);

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> actions_;
    std::vector<std::string> scripts_;
    std::vector<Rect> monitors_{{0, 0, 1920, 1080}};
    bool minimized_ = false;
    bool fullscreen_ = false;
    Position position_{100, 100};
    Size size_{1280, 860};
    std::function<void(WindowEvent)> handler_;
    std::vector<std::function<void()>> loaded_handlers_;
    std::vector<std::function<void()>> replaced_handlers_;
    std::string page_url_;
    PageScriptQueue page_scripts_;
};

class HeadlessPlatform : public Platform {
  public:
    HeadlessPlatform();

    // run() calls setup, then serves queued main-thread tasks until quit().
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

    HeadlessWindow& main() { return main_; }

    // Test controls and records.
    Paths paths_value;
    std::optional<MenuBar> installed_menu() const;
    void fail_menus(bool fail) { fail_menus_ = fail; }
    std::vector<std::pair<std::string, std::string>> emitted() const;
    std::vector<std::string> revealed() const;
    // Titles of the folder dialogs shown so far.
    std::vector<std::string> dialog_titles() const;
    // The next folder dialog answers this (nothing: cancelled).
    void answer_next_dialog(std::optional<std::string> path);

    // Injections, as the desktop would deliver them (on the calling thread). Links injected
    // before a handler is attached are delivered when it is.
    void open_urls(const std::string& json_urls);
    void click_menu(const std::string& item_id);
    void invoke(CommandRequest request, Responder respond);
    Hooks& hooks() { return hooks_; }

  private:
    HeadlessWindow main_{"main"};
    Hooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool fail_menus_ = false;
    std::optional<MenuBar> menu_;
    std::vector<std::pair<std::string, std::string>> emitted_;
    std::vector<std::string> revealed_;
    std::vector<std::string> dialog_titles_;
    std::optional<std::string> next_dialog_answer_;
    std::function<void(const std::string&)> menu_handler_;
    LinkQueue links_;
};

} // namespace cv::platform
