#include "links/open_in_browser.h"

#include "support/process.h"

#include <memory>

namespace cv::links {

namespace {
constexpr std::chrono::milliseconds reap_interval{200};
} // namespace

Status open_in_default_browser(Runtime& runtime, const std::string& url) {
    // Never "open": on Debian that name is openvt.
    auto child = spawn({.program = "xdg-open", .args = {url}});
    if (!child) {
        return fail("xdg-open: " + child.error());
    }
    // The caller does not wait; a thread of the runtime reaps the child so that no zombie stays.
    // Some openers run as long as the browser does, so the thread looks now and then instead of
    // waiting, and a quitting shell leaves the opener be.
    auto held = std::make_shared<Child>(std::move(*child));
    runtime.spawn_blocking("cv-xdg-open", [held](std::stop_token stop) {
        while (sleep_for(stop, reap_interval)) {
            const auto ended = held->try_wait();
            if (!ended || ended->has_value()) {
                return;
            }
        }
    });
    return {};
}

} // namespace cv::links
