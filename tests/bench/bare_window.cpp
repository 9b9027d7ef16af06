// The floor for start-up: a bare WebKitGTK window that loads the same front end from a scheme
// handler reading the files from disk, with nothing else around it.
//
//   bare_window SPA_DIST
//
// Like the shell, it hands its web view to WebKit's WebDriver when started by it.

#include <string>
#include <webkit2/webkit2.h>

namespace {

// Set in main before the application runs and put straight in front of the request path, so the
// path's leading slash is the separator: "dist" and "/assets/a.js" give "dist/assets/a.js".
std::string root;
// Null until activate creates it; the automation callback hands out this same view.
WebKitWebView* view = nullptr;

// Called with the file finally chosen, not the requested path, so a route that falls back to
// index.html is answered as HTML.
const char* type_of(const std::string& path) {
    if (path.ends_with(".js")) {
        return "text/javascript";
    }
    if (path.ends_with(".css")) {
        return "text/css";
    }
    if (path.ends_with(".json")) {
        return "application/json";
    }
    if (path.ends_with(".svg")) {
        return "image/svg+xml";
    }
    return "text/html";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path.ends_with("/")) {
        path += "index.html";
    }
    // Three candidates in order: the file itself, index.html inside a folder of that name, then
    // the root index.html. The last lets a client-side route such as /orchestrators/terminal load
    // the front end when no such file exists.
    std::string file = root + path;
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
        file = g_file_test((file + "/index.html").c_str(), G_FILE_TEST_IS_REGULAR)
                   ? file + "/index.html"
                   : root + "/index.html";
    }
    gchar* contents = nullptr;
    gsize length = 0;
    g_file_get_contents(file.c_str(), &contents, &length, nullptr);
    // The stream takes over contents and releases it with g_free; the unref below drops only this
    // function's own reference to the stream.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_of(file));
    g_object_unref(stream);
}

void activate(GtkApplication* app, gpointer) {
    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme has to be registered before the load at the end of this function, or the view
    // could not resolve a bare: address.
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "bare");
    const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(
            context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                                     return GTK_WIDGET(view);
                                 }),
                                 nullptr);
            }),
            nullptr);
    }
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    // Being controlled by automation can only be chosen at construction, hence g_object_new with
    // the property.
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", automated, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://localhost/orchestrators/terminal");
    gtk_widget_show_all(window);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: bare_window SPA_DIST\n");
        return 2;
    }
    root = argv[1];
    GtkApplication* app = gtk_application_new("example.corvantine.bare", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    // Only the program name is passed on; GApplication would otherwise take SPA_DIST for a file to
    // open instead of emitting activate.
    char* args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
