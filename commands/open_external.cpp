#include "commands/open_external.h"

#include "links/open_in_browser.h"
#include "support/url.h"

namespace cv::commands {

Status open_external(std::string_view text) {
    const auto url = url::parse(text);
    if (!url) {
        return fail("open_external_unparseable");
    }
    const bool plain_https = url->scheme == "https" && url->host && !url->host->empty() &&
                             url->username.empty() && url->password.empty();
    if (!plain_https) {
        return fail("open_external_refused: only https links leave the app");
    }
    if (auto opened = links::open_in_default_browser(url->href()); !opened) {
        return fail("open_external_failed: " + opened.error());
    }
    return {};
}

} // namespace cv::commands
