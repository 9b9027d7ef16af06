#pragma once

#include "support/result.h"

#include <string>

namespace cv::links {

// Hands one URL to the desktop's default handler ("xdg-open"). Not waited for; the error is a
// failure to start it.
Status open_in_default_browser(const std::string& url);

} // namespace cv::links
