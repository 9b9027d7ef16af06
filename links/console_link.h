#pragma once

// Links the console acts on (update, connect, and every link no other kind takes): each is
// handled on a thread of its own that first waits for the console's port.

#include "shell/app.h"
#include "support/url.h"

#include <chrono>
#include <stop_token>

namespace cv::links {

struct ConsoleLinkTiming {
    // How long a link waits for the console's port before the page hears "sidecar_unavailable".
    std::chrono::milliseconds port_wait{30'000};
    std::chrono::milliseconds poll{250};
};

// Waits for the port, then starts the update flow (update link) or applies the link with the
// console and tells the page how that went. Blocks the calling thread; a stop requested while it
// waits for the port ends it without a word to the page.
void run_console_link(App& app, platform::Window& window, const url::Url& link,
                      ConsoleLinkTiming timing, const std::stop_token& stop);

} // namespace cv::links
