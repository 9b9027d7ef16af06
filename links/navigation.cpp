#include "links/navigation.h"

#include "links/classify.h"
#include "links/open_in_browser.h"
#include "shell/log.h"
#include "support/url.h"

namespace cv::links {

bool allow_navigation(const std::string& url) {
    const auto parsed = url::parse(url);
    if (parsed && is_oauth_authorize(*parsed)) {
        // Sign-in providers refuse embedded web views; the finished sign-in comes back as an
        // auth link.
        if (auto opened = open_in_default_browser(parsed->href()); !opened) {
            append_log("error", "sign_in_not_opened: " + opened.error());
        }
        return false;
    }
    return true;
}

} // namespace cv::links
