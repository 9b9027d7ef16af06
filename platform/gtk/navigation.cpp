// The navigation hook on the main web view. WebKit does not say in which frame a navigation
// happens, only whether a user's click or key started it. A user who acted in a frame of the
// page moved the page's focus onto that frame's element; a frame the page itself points at the
// address as the user acts (the preview pane's Open) names the address in its element. Neither
// is the user leaving the window's own page, and a redirect is the server's doing.
#include "platform/gtk/application.h"
#include "platform/gtk/boxed.h"
#include "support/text.h"

#include <jsc/jsc.h>

namespace cv::platform::gtk {
namespace {

// Run in a script world of the shell's own, which the page's scripts cannot reach or change;
// true when the navigation belongs to a frame of the page.
constexpr const char* shell_world = "corvantine-shell";
std::string frame_probe(const std::string& url) {
    return "((url) => {\n"
           "  let focused = document.activeElement;\n"
           "  while (focused && focused.shadowRoot && focused.shadowRoot.activeElement) {\n"
           "    focused = focused.shadowRoot.activeElement;\n"
           "  }\n"
           "  const frames = ['IFRAME', 'FRAME', 'OBJECT', 'EMBED'];\n"
           "  if (focused && frames.includes(focused.tagName)) return true;\n"
           "  const address = (el) => { try { return new URL(el.src || el.data || '', "
           "document.baseURI).href; } catch { return ''; } };\n"
           "  return [...document.querySelectorAll('iframe, frame, object, embed')]"
           ".some((el) => address(el) === url);\n"
           "})(" +
           text::json_string(url) + ")";
}

struct Waiting {
    GtkPlatform* platform;
    // Held until it is answered.
    WebKitPolicyDecision* decision;
    std::string url;
};

} // namespace

void GtkPlatform::decide(WebKitPolicyDecision* decision, const Navigation& navigation) {
    if (hooks_.on_navigation(navigation)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

gboolean GtkPlatform::on_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    if ((type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) ||
        !self->hooks_.on_navigation) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) {
        return FALSE;
    }
    if (!webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_is_redirect(action)) {
        self->decide(decision, Navigation{.url = uri, .user_started = false});
        return TRUE;
    }
    // The answer waits until the page has been read.
    using Held = Boxed<Waiting>;
    const std::string probe = frame_probe(uri);
    webkit_web_view_evaluate_javascript(
        view, probe.c_str(), static_cast<gssize>(probe.size()), shell_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer held) {
            // Called exactly once, so the callback frees what it was given.
            Waiting waiting = std::move(Held::in(held));
            Held::destroy(held);
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) in_frame =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A page that cannot be read counts as a frame's: nothing leaves for the browser.
            const bool user_started = in_frame != nullptr && !jsc_value_to_boolean(in_frame);
            waiting.platform->decide(waiting.decision,
                                     Navigation{.url = waiting.url, .user_started = user_started});
            g_object_unref(waiting.decision);
        },
        Held::give(Waiting{self, WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri}));
    return TRUE;
}

} // namespace cv::platform::gtk
