// The main window shows the app's own pages and the remote service's, and nothing else: no
// document of another origin, no drop, no full screen. What a page of another origin would need
// to pass for the app, or to reach what the app's page is handed, never comes about.
#include "config/permissions.h"
#include "platform/gtk/window.h"
#include "shell/log.h"
#include "support/text.h"

namespace cv::platform::gtk {
namespace {

// A main-frame response from elsewhere is not shown; the page stays where it was. (A navigation
// the user started there went to the default browser before any request was made.)
gboolean on_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
    }
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    const std::string page = uri != nullptr ? uri : "";
    if (permissions::window_may_show(page)) {
        return FALSE;
    }
    MainWindow::note_refused(page);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// WebKit's error page for a load that did not happen would show under the refused address.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer) {
    return permissions::window_may_show(uri != nullptr ? uri : "") ? FALSE : TRUE;
}

} // namespace

void MainWindow::keep_to_own_pages() {
    WebKitWebView* view = web_view();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_response), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    // Full screen would hide the title bar, the one sign of whose window this is: pages and
    // their frames are refused it outright (the View menu's own Full Screen stays the user's).
    webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
    // A link or file dropped on the window would load in it. The page takes no drops.
    gtk_drag_dest_unset(GTK_WIDGET(view));
}

void MainWindow::note_refused(const std::string& page) {
    append_log("page", "window_page_refused: " + text::excerpt(page, 80));
}

void MainWindow::load_app_page() {
    const char* uri = webkit_web_view_get_uri(web_view());
    if (!permissions::is_local_page(uri != nullptr ? uri : "")) {
        webkit_web_view_load_uri(web_view(), first_url_.c_str());
    }
}

} // namespace cv::platform::gtk
