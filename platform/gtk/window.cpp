/*
 * Wraps a GTK window around one WebKit view and ties the window's life to that of the page inside
 * it. Requests that need a result go through `call`, those that do not through `post`, while
 * dragging and maximizing act on GTK directly. In the other direction, GTK's signals update the
 * cached window state and report moves and resizes. Load signals tell the script queue when a
 * document is replaced and when the page can take its waiting scripts. Handlers are stored under
 * one mutex and copied out before they run, so they may register others.
 */
#include "platform/gtk/window.h"

#include "config/built_in.h"
#include "config/permissions.h"
#include "platform/gtk/main_thread.h"
#include "shell/log.h"
#include "support/text.h"

namespace cv::platform::gtk {
namespace {

// A whole number of at least 1. Physical pixels are logical ones times this factor, and the size
// and position methods convert with it in both directions.
int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// The frame (decorations included) in root coordinates, logical pixels.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle frame{};
    // The GDK window exists only once the widget is realized. Before that GTK's own figures are
    // used, and the size then leaves the decorations out.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(gdk, &frame);
    } else {
        gtk_window_get_position(window, &frame.x, &frame.y);
        gtk_window_get_size(window, &frame.width, &frame.height);
    }
    return frame;
}

// The script runs only in a document of the app's own origin: should the main frame have moved
// on between the hand-over and the run, the new document is not given what the script carries.
// The location's members cannot be redefined by a page.
void evaluate(WebKitWebView* view, const std::string& script) {
    static const std::string guard =
        "if (window.location.origin === " + text::json_string(built_in::app_origin) + ") {\n";
    // The line break before the closing brace matters: a script that ends in a `//` comment would
    // otherwise swallow the brace and fail to parse.
    const std::string guarded = guard + script + "\n}";
    // No callback is given, so the script's value and any error it throws are dropped.
    webkit_web_view_evaluate_javascript(view, guarded.c_str(), static_cast<gssize>(guarded.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Why the page's web process ended, in the log's words.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated by the shell";
    }
    // Reached for a reason the cases above do not name, such as one added by a newer WebKit.
    return "ended for an unknown reason";
}

Status realized(GtkWindow* window) {
    if (gtk_widget_get_window(GTK_WIDGET(window)) == nullptr) {
        return fail("window_unavailable: the main window is not on screen");
    }
    return {};
}

} // namespace

// The content manager and the automation flag can be set only while the view is being constructed,
// hence `g_object_new` with properties. The signals are connected before the first load starts, so
// its events are not missed. They carry a bare `this`, so the object must stay at its address
// while they can fire.
MainWindow::MainWindow(GtkApplication* app, const WindowConfig& config,
                       WebKitUserContentManager* content, const std::string& first_url,
                       bool automated)
    : label_(config.label), first_url_(first_url),
      window_(own(GTK_WINDOW(gtk_application_window_new(app)))),
      view_(own(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                             "is-controlled-by-automation", automated, nullptr)))) {
    GtkWindow* window = window_.get();
    WebKitWebView* view = view_.get();
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(config.width),
                                static_cast<gint>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);

    // The shell's scheme is registered as local, and WebKit keeps every path of a local origin
    // apart, as it does for file: pages, unless this is allowed: the page's router could not
    // change its URL in place and would load a new document on every move.
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
    // The minimum is set on the view, so it bounds the content; decorations come on top of it.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<gint>(config.min_width),
                                static_cast<gint>(config.min_height));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    keep_to_own_pages();

    // A crashed web process leaves a blank window; load the page again instead. The line in the
    // log is what support has to tell why a page started over.
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* crashed, WebKitWebProcessTerminationReason reason, gpointer) {
            // When the shell itself ended the process, the end is logged but not undone by a
            // reload.
            const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
            append_log("page", std::string("web_process_ended: ") + termination_reason(reason) +
                                   (reload ? "; loading the page again" : ""));
            if (reload) {
                webkit_web_view_reload(crashed);
            }
        }),
        nullptr);
    webkit_web_view_load_uri(view, first_url.c_str());
    if (config.visible) {
        // GTK 3 widgets start hidden, so the view has to be shown along with the window.
        gtk_widget_show_all(GTK_WIDGET(window));
    }
    if (config.focus) {
        gtk_window_present(window);
    }
}

// Reports at most one event per signal, and a size change wins: going from 800x600 at (10, 10) to
// 900x600 at (20, 10) is reported as resized only. A repeat of the same geometry reports nothing.
gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const Position position{event->x, event->y};
    const Size size{static_cast<std::uint32_t>(event->width),
                    static_cast<std::uint32_t>(event->height)};
    std::function<void(WindowEvent)> handler;
    {
        // The handler is copied and then called without the lock, since a handler that calls
        // `on_event` would otherwise deadlock.
        std::lock_guard lock(self->handler_mutex_);
        handler = self->handler_;
    }
    if (handler && size != self->last_size_) {
        handler(WindowEvent::resized);
    } else if (handler && position != self->last_position_) {
        handler(WindowEvent::moved);
    }
    // Updated even when no handler is set, so one registered later is compared with the current
    // geometry and not with an old one.
    self->last_position_ = position;
    self->last_size_ = size;
    // FALSE lets GTK go on handling the event itself.
    return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const auto handlers = [self](const std::vector<std::function<void()>>& list) {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(self->handler_mutex_);
            // Works on a copy for the same reason as in `on_configure`; a handler added during the
            // run is first called for the next event.
            copy = list;
        }
        for (const auto& handler : copy) {
            handler();
        }
    };
    const char* uri = webkit_web_view_get_uri(view);
    const std::string page = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_COMMITTED) {
        // The queue learns of the new document before the handlers run, so a script they submit is
        // not counted towards the old page.
        self->scripts_.page_replaced();
        handlers(self->replaced_handlers_);
        if (!permissions::window_may_show(page)) {
            // Nothing should get this far (navigations and responses are checked first); should
            // a document of another origin have arrived all the same, the app takes the window
            // back.
            note_refused(page);
            self->show_app_page();
        }
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // WebKit reports the load finished once the document has arrived, before the page's module
    // scripts have run; the waiting scripts go to the page's own load event, so that its
    // listeners and router are in place when they act.
    const bool app_page = permissions::is_local_page(page);
    // The queue is told about foreign pages as well, with `app_page` false, and makes its decision
    // from that flag.
    self->scripts_.page_loaded(app_page, [view](const std::string& script) {
        // A document that is already complete has fired its load event, so a listener would wait
        // for ever; the script then runs at once. The arrow functions also keep a script's own
        // declarations out of the page's global scope.
        evaluate(view, "(() => { const run = () => {\n" + script +
                           "\n}; if (document.readyState === 'complete') { run(); } else { "
                           "window.addEventListener('load', run, { once: true }); } })();");
    });
    if (app_page) {
        handlers(self->loaded_handlers_);
    }
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // The event carries the whole set of state flags, not just those that changed, so it replaces
    // the old value.
    static_cast<MainWindow*>(data)->state_ = event->new_window_state;
    return FALSE;
}

Status MainWindow::set_title(const std::string& title) {
    // The lambda borrows `title` by reference, which relies on `call` not returning before the
    // lambda has finished. The other methods built on `call` depend on the same.
    return call([&]() -> Status {
        gtk_window_set_title(gtk_window(), title.c_str());
        return {};
    });
}

Status MainWindow::show() {
    return call([&]() -> Status {
        gtk_widget_show(GTK_WIDGET(gtk_window()));
        return {};
    });
}

Status MainWindow::unminimize() {
    return call([&]() -> Status {
        gtk_window_deiconify(gtk_window());
        return {};
    });
}

Status MainWindow::set_focus() {
    return call([&]() -> Status {
        gtk_window_present(gtk_window());
        return {};
    });
}

Status MainWindow::set_size(Size physical) {
    return call([&]() -> Status {
        // The size given is the outer frame's; GTK sizes the content, so take the decorations off.
        const int scale = scale_of(gtk_window());
        const GdkRectangle frame = frame_of(gtk_window());
        int content_w = 0;
        int content_h = 0;
        gtk_window_get_size(gtk_window(), &content_w, &content_h);
        const int extra_w = std::max(0, frame.width - content_w);
        const int extra_h = std::max(0, frame.height - content_h);
        // For example, 1600x1200 physical at scale 2 is 800x600 logical. With a frame of 810x640
        // around content of 800x600 the decorations take 10 and 40, so the content is asked to be
        // 790x560.
        const int w = static_cast<int>(physical.w / static_cast<std::uint32_t>(scale)) - extra_w;
        const int h = static_cast<int>(physical.h / static_cast<std::uint32_t>(scale)) - extra_h;
        // GTK requires sizes above zero, so a request smaller than the decorations ends at 1.
        gtk_window_resize(gtk_window(), std::max(1, w), std::max(1, h));
        return {};
    });
}

Status MainWindow::set_position(Position physical) {
    return call([&]() -> Status {
        const int scale = scale_of(gtk_window());
        // Whole-number division drops the remainder: x = 101 at scale 2 moves to logical 50, which
        // `outer_position` reads back as 100.
        gtk_window_move(gtk_window(), physical.x / scale, physical.y / scale);
        return {};
    });
}

Result<bool> MainWindow::is_minimized() {
    // Read from the flags `on_state` keeps, so this needs no trip through `call`.
    return (state_.load() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> MainWindow::is_fullscreen() {
    return (state_.load() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<Position> MainWindow::outer_position() {
    return call([&]() -> Result<Position> {
        // Fails instead of using the fallback in `frame_of`, whose figures for an unrealized
        // window are not those of a frame on screen.
        if (auto ok = realized(gtk_window()); !ok) {
            return fail(ok.error());
        }
        const int scale = scale_of(gtk_window());
        const GdkRectangle frame = frame_of(gtk_window());
        return Position{frame.x * scale, frame.y * scale};
    });
}

Result<Size> MainWindow::outer_size() {
    return call([&]() -> Result<Size> {
        if (auto ok = realized(gtk_window()); !ok) {
            return fail(ok.error());
        }
        const int scale = scale_of(gtk_window());
        const GdkRectangle frame = frame_of(gtk_window());
        return Size{static_cast<std::uint32_t>(frame.width * scale),
                    static_cast<std::uint32_t>(frame.height * scale)};
    });
}

Result<double> MainWindow::scale_factor() {
    return call([&]() -> Result<double> { return static_cast<double>(scale_of(gtk_window())); });
}

Result<std::vector<Rect>> MainWindow::available_monitors() {
    return call([&]() -> Result<std::vector<Rect>> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window()));
        std::vector<Rect> monitors;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            // The display owns the monitor, so it is not released here.
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle geometry{};
            gdk_monitor_get_geometry(monitor, &geometry);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            // Each monitor is converted with its own factor, not the window's: 1920x1080 at scale
            // 2 is listed as 3840x2160.
            monitors.push_back(Rect{geometry.x * scale, geometry.y * scale,
                                    static_cast<std::uint32_t>(geometry.width * scale),
                                    static_cast<std::uint32_t>(geometry.height * scale)});
        }
        // A successful result therefore holds at least one monitor.
        if (monitors.empty()) {
            return fail("monitors_unavailable: the display lists no monitor");
        }
        return monitors;
    });
}

// Does not wait for the script. The queue either runs it through this callback or holds it until
// `on_load_changed` reports a loaded page.
void MainWindow::eval_script(std::string script) {
    post([this, script = std::move(script)]() mutable {
        scripts_.submit(std::move(script),
                        [view = web_view()](const std::string& s) { evaluate(view, s); });
    });
}

void MainWindow::on_event(std::function<void(WindowEvent)> handler) {
    std::lock_guard lock(handler_mutex_);
    // There is one handler for window events: a new one replaces the last, and an empty one turns
    // the reports off. The page handlers below add up instead.
    handler_ = std::move(handler);
}

void MainWindow::show_app_page() {
    post([this] { load_app_page(); });
}

void MainWindow::on_page_loaded(std::function<void()> handler) {
    std::lock_guard lock(handler_mutex_);
    loaded_handlers_.push_back(std::move(handler));
}

void MainWindow::on_page_replaced(std::function<void()> handler) {
    std::lock_guard lock(handler_mutex_);
    replaced_handlers_.push_back(std::move(handler));
}

// Touches GTK without `call`, so it must already be on GTK's thread, as it is when reached through
// `platform_command`. The request comes from the page and not from a button event, so the
// pointer's position is looked up here and button 1 is assumed.
void MainWindow::begin_drag() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window()));
    if (gdk == nullptr) {
        return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
}

void MainWindow::toggle_maximize() {
    // Asks GTK for the present state instead of the cached flags; the same thread rule holds as
    // for `begin_drag`.
    if (gtk_window_is_maximized(gtk_window())) {
        gtk_window_unmaximize(gtk_window());
    } else {
        gtk_window_maximize(gtk_window());
    }
}

} // namespace cv::platform::gtk
