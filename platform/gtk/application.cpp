/*
 * Runs the GTK application and ties its signals to the shell's hooks. The run method stores the
 * hooks and enters the main loop; startup prepares menus, notifications and page schemes, and
 * activate or open then builds the one window, which leads to setup and the ready event. Links
 * from open go through links_, which keeps them until on_open_urls attaches a handler. After the
 * loop, calls to the main thread are closed before the exit event is raised.
 */
#include "platform/gtk/application.h"

#include "config/built_in.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_scripts.h"
#include "support/text.h"

#include <filesystem>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace cv::platform::gtk {

GtkPlatform::GtkPlatform(std::vector<std::string> services, int argc, char** argv)
    : services_(std::move(services)), argc_(argc), argv_(argv) {
    // The constructing thread is taken as the main thread, so the object must be made on the
    // thread that later calls run.
    main_thread_id = std::this_thread::get_id();
}

bool GtkPlatform::has_service(std::string_view name) const {
    return std::find(services_.begin(), services_.end(), name) != services_.end();
}

int GtkPlatform::run(Hooks hooks) {
    // Stored before the loop starts, because the signal handlers reach the hooks through this
    // object.
    hooks_ = std::move(hooks);
    const std::string id(built_in::bundle_id);
    // A second launch hands its links to the running instance over D-Bus and ends.
    const auto flags =
        has_service("deep-link") ? G_APPLICATION_HANDLES_OPEN : G_APPLICATION_DEFAULT_FLAGS;
    app_.reset(gtk_application_new(id.c_str(), flags));
    g_signal_connect(app(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app(), "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app(), "open", G_CALLBACK(on_open), this);
    const int status = g_application_run(G_APPLICATION(app()), argc_, argv_);
    // The shell's threads are joined next; none may be left waiting for a loop that has ended.
    close_main_thread_calls();
    // Without a window setup never ran, as in a second launch that only forwarded its links, so
    // there is nothing for the exit hook to end.
    if (main_ && hooks_.on_run_event) {
        hooks_.on_run_event(RunEvent::exit);
    }
    return status;
}

void GtkPlatform::on_startup(GApplication*, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    self->prepare_menus();
    self->prepare_notifications();
    // The command and background hooks are called without a check, so whoever calls run must
    // supply them; a missing content policy gives an empty string instead.
    self->scheme_handlers_.on_command = [self](CommandRequest request, Responder respond) {
        self->hooks_.on_command(std::move(request), std::move(respond));
    };
    // A view gets an empty label when it is not the main window's, or when it asks before main_
    // has been assigned.
    self->scheme_handlers_.window_label = [self](WebKitWebView* view) {
        return self->main_ && self->main_->web_view() == view ? self->main_->label() : "";
    };
    self->scheme_handlers_.content_policy = [self] {
        return self->hooks_.content_policy ? self->hooks_.content_policy() : std::string();
    };
    self->scheme_handlers_.background = [self](std::function<void()> task) {
        self->hooks_.run_in_background(std::move(task));
    };
    // Done at startup, before a window can exist, so the first page already finds its scheme
    // registered. The handlers are passed by address and live as long as this object.
    register_schemes(webkit_web_context_get_default(), &self->scheme_handlers_);
}

void GtkPlatform::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    // Activating again while the window exists only brings it forward; setup is not repeated.
    if (self->main_) {
        (void)self->main_->set_focus();
        return;
    }
    self->ensure_main_window();
}

void GtkPlatform::on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    // One open signal becomes one JSON array: links a and b give ["a","b"], in the order received.
    // Invalid UTF-8 is replaced first because dump throws on it.
    nlohmann::json urls = nlohmann::json::array();
    for (gint i = 0; i < n; ++i) {
        g_autofree char* uri = g_file_get_uri(files[i]);
        urls.push_back(text::to_valid_utf8(uri != nullptr ? uri : ""));
    }
    // A launch with links emits open and not activate, so the window may have to be made here. It
    // comes before deliver so that setup has run by then.
    self->ensure_main_window();
    self->links_.deliver(urls.dump());
}

// Builds the window on the first call, whether from activate or open, and returns at once on later
// ones. Setup runs inside this call.
void GtkPlatform::ensure_main_window() {
    if (main_) {
        return;
    }
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    std::vector<std::string_view> scripts = {bridge_script};
    if (has_service("notification")) {
        scripts.push_back(notification_script);
    }
    // Only the app's own pages get the bridge: the remote service's pages, which the window may
    // also show, have no use for it.
    const std::string own_pages = std::string(built_in::app_origin) + "/*";
    const char* const allow[] = {own_pages.c_str(), nullptr};
    for (const auto script : scripts) {
        // Document start puts the bridge in place before the page's own scripts run, and the
        // top-frame setting keeps it out of embedded frames.
        g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
            std::string(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
    }
    const std::string first_url =
        std::string(built_in::app_origin) + config_.main_window.first_page;
    // WebKit's WebDriver starts the application with its inspector server in the environment;
    // then the main web view is the one the automation session drives. That is how the
    // end-to-end tests operate the real window. Without it, automation stays off.
    const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automated) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_automation_allowed(context, TRUE);
        // The unary plus turns each lambda into a plain function pointer, as the G_CALLBACK cast
        // needs. The inner handler reads main_ when a session asks for a view, so main_ must be
        // set by then; it is assigned just below.
        g_signal_connect(
            context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                                     return GTK_WIDGET(
                                         static_cast<GtkPlatform*>(self)->main_->web_view());
                                 }),
                                 data);
            }),
            this);
    }
    main_ = std::make_unique<MainWindow>(app(), config_.main_window, content, first_url, automated);
    if (has_service("oauth-in-browser")) {
        g_signal_connect(main_->web_view(), "decide-policy", G_CALLBACK(on_navigation), this);
    }
    // Comes after main_ is assigned because setup asks for the main window; ready follows once
    // setup has returned.
    if (hooks_.setup) {
        hooks_.setup();
    }
    if (hooks_.on_run_event) {
        hooks_.on_run_event(RunEvent::ready);
    }
}

// The attach call runs while the lambda is being built, so the waiting links are taken out at once
// and only their handling is posted.
void GtkPlatform::on_open_urls(std::function<void(const std::string&)> handler) {
    // Links that started the application arrive after setup, in their order.
    post([handler, waiting = links_.attach(handler)] {
        for (const auto& links : waiting) {
            handler(links);
        }
    });
}

void GtkPlatform::quit() {
    post([this] {
        // Tested when the task runs, since app_ is set only in run.
        if (app_) {
            g_application_quit(G_APPLICATION(app()));
        }
    });
}

// The pointer is borrowed from main_; another label, or a call before the window exists, gives
// null.
Window* GtkPlatform::window(const std::string& label) {
    return main_ && main_->label() == label ? main_.get() : nullptr;
}

void GtkPlatform::run_on_main(std::function<void()> task) {
    post(std::move(task));
}

void GtkPlatform::emit(const std::string& event, const std::string& payload_json) {
    if (main_) {
        // The payload is inserted as it stands, so it must already be valid JSON, while the event
        // name is quoted here: name x with {"a":1} calls __emit("x",{"a":1}). The leading test
        // makes this do nothing on a page without the bridge.
        main_->eval_script("window.__corvantineBridge&&window.__corvantineBridge.__emit(" +
                           text::json_string(event) + "," + payload_json + ");");
    }
}

Paths GtkPlatform::paths() {
    namespace fs = std::filesystem;
    Paths p;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A failed lookup is stored in its own field, so the other paths stay usable. An executable
    // /opt/app/shell gives /opt/app/resources.
    p.resource_dir = ec ? Result<std::string>(fail("resource_dir_unavailable: " + ec.message()))
                        : Result<std::string>((exe.parent_path() / "resources").string());
    const std::string id(built_in::bundle_id);
    p.config_dir = (fs::path(g_get_user_config_dir()) / id).string();
    p.data_dir = (fs::path(g_get_user_data_dir()) / id).string();
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        p.download_dir = std::string(downloads);
    } else if (const char* home = g_get_home_dir()) {
        // Without a configured user directory the desktop's conventional folder is used.
        p.download_dir = (fs::path(home) / "Downloads").string();
    } else {
        p.download_dir = fail("no Downloads folder is configured and there is no home directory");
    }
    return p;
}

} // namespace cv::platform::gtk

namespace cv::platform {

std::unique_ptr<Platform> make_gtk_platform(const std::vector<std::string>& services, int argc,
                                            char** argv) {
    return std::make_unique<gtk::GtkPlatform>(services, argc, argv);
}

} // namespace cv::platform
