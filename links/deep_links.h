#pragma once

#include "shell/app.h"

#include <functional>
#include <string>

namespace cv::links {

// The handler of the link service's open-URL events (a JSON array of URL strings).
std::function<void(const std::string&)> deep_link_handler(App& app);

} // namespace cv::links
