#include "links/open_in_browser.h"

#include "shell/runtime.h"
#include "support/process.h"

#include <memory>

namespace cv::links {

Status open_in_default_browser(const std::string& url) {
    // Never "open": on Debian that name is openvt.
    auto child = spawn({.program = "xdg-open", .args = {url}});
    if (!child) {
        return fail("xdg-open: " + child.error());
    }
    // The caller does not wait; a thread of its own reaps the child so that no zombie stays.
    auto held = std::make_shared<Child>(std::move(*child));
    spawn_named_thread("cv-xdg-open", [held] { (void)held->wait(); });
    return {};
}

} // namespace cv::links
