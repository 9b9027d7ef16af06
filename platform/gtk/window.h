#pragma once

#include "config/config.h"
#include "platform/gtk/owned.h"
#include "platform/page_script_queue.h"
#include "platform/platform.h"

#include <atomic>
#include <gtk/gtk.h>
#include <mutex>
#include <webkit2/webkit2.h>

namespace cv::platform::gtk {

// The main window and its web view. Queries and actions may come from any thread; they run on
// the main thread.
class MainWindow : public Window {
  public:
    // Creates the window and its web view (on the main thread); the page loads `first_url`.
    // `automated`: the web view is handed to a WebDriver session (see the platform).
    MainWindow(GtkApplication* app, const WindowConfig& config, WebKitUserContentManager* content,
               const std::string& first_url, bool automated);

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

    GtkWindow* gtk_window() const { return window_.get(); }
    WebKitWebView* web_view() const { return view_.get(); }

    // Main thread only: the page asked to drag the window from the pointer's position.
    void begin_drag();
    void toggle_maximize();

    // Logs a page the main frame was not allowed to show.
    static void note_refused(const std::string& page);

  private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    // Keeps the main frame on the app's own page and the remote service's (see window_policy).
    void keep_to_own_pages();
    // Main thread: loads the first page when the main frame shows anything else.
    void load_app_page();

    std::string label_;
    std::string first_url_;
    // Held, so that work queued for the window before it closed finds objects that still exist.
    Owned<GtkWindow> window_;
    Owned<WebKitWebView> view_;
    std::atomic<GdkWindowState> state_{};
    Position last_position_;
    Size last_size_;
    std::mutex handler_mutex_;
    std::function<void(WindowEvent)> handler_;
    std::vector<std::function<void()>> loaded_handlers_;
    std::vector<std::function<void()>> replaced_handlers_;
    PageScriptQueue scripts_;
};

} // namespace cv::platform::gtk
