/*
 * Parses the text, checks the parsed parts and passes on the URL's serialised form, not the page's
 * own text, so the browser gets what was checked.
 */
#include "commands/open_external.h"

#include "links/open_in_browser.h"
#include "support/url.h"

namespace cv::commands {

Status open_external(std::string_view text, const Config& config) {
    const auto url = url::parse(text);
    if (!url) {
        return fail("open_external_unparseable");
    }
    const bool no_credentials = url->username.empty() && url->password.empty();
    const bool plain_https = url->scheme == "https" && url->host && !url->host->empty();
    // An own origin may skip the https rule, but a user name or password is still refused there.
    const bool own_origin = url->origin() == config.default_remote_origin ||
                            url->origin() == config.alternate_remote_origin;
    if (!no_credentials || !(plain_https || own_origin)) {
        return fail("open_external_refused: only https links leave the app");
    }
    if (auto opened = links::open_in_default_browser(url->href()); !opened) {
        return fail("open_external_failed: " + opened.error());
    }
    return {};
}

} // namespace cv::commands
