#include "links/navigation.h"

#include "config/built_in.h"
#include "config/permissions.h"
#include "links/classify.h"
#include "links/open_in_browser.h"
#include "shell/log.h"
#include "support/url.h"

namespace cv::links {
namespace {

// Addresses the default browser is given when the user follows them out of the window.
bool leaves_for_browser(const url::Url& url) {
    return url.scheme == "https" || url.scheme == "http" || url.scheme == "mailto";
}

void open_outside(Runtime& runtime, const url::Url& url) {
    if (auto opened = open_in_default_browser(runtime, url.href()); !opened) {
        append_log("error", "browser_not_opened: " + opened.error());
    }
}

} // namespace

bool allow_navigation(Runtime& runtime, const platform::Navigation& navigation) {
    const auto parsed = url::parse(navigation.url);
    if (!parsed) {
        return false;
    }
    // A page handing the shell one of its own links would act on it as if it came from the
    // system; links arrive only through the link service.
    if (parsed->scheme == built_in::link_scheme) {
        append_log("page", "navigation_refused: a page followed a " +
                               std::string(built_in::link_scheme) + ": link");
        return false;
    }
    // Sign-in providers refuse embedded web views; the finished sign-in comes back as an auth
    // link.
    if (is_oauth_authorize(*parsed)) {
        if (navigation.user_started) {
            open_outside(runtime, *parsed);
        }
        return false;
    }
    if (permissions::window_may_show(navigation.url) || !navigation.user_started) {
        // Frames of the page go where they like; the main frame is held to its own pages when
        // the response arrives.
        return true;
    }
    if (leaves_for_browser(*parsed)) {
        open_outside(runtime, *parsed);
    }
    return false;
}

} // namespace cv::links
