#pragma once

#include <string>

namespace cv::links {

// The navigation hook: false cancels the navigation (sign-in authorize pages open in the default
// browser instead).
bool allow_navigation(const std::string& url);

} // namespace cv::links
