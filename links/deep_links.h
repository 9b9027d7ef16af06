#pragma once

#include "links/console_link.h"
#include "shell/app.h"

#include <functional>
#include <string>

namespace cv::links {

// The handler of the link service's open-URL events (a JSON array of URL strings). It acts on
// the main window as it is when the handler is made.
std::function<void(const std::string&)> deep_link_handler(App& app, ConsoleLinkTiming timing = {});

} // namespace cv::links
