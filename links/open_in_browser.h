#pragma once

#include <string>

namespace cv::links {

// Hands one URL to the desktop's default handler ("xdg-open"). Not waited for; a failure to
// start it is ignored.
void open_in_default_browser(const std::string& url);

} // namespace cv::links
