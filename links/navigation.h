#pragma once

#include "shell/runtime.h"

#include <string>

namespace cv::links {

// The navigation hook: false cancels the navigation (sign-in authorize pages open in the default
// browser instead, reaped by a thread of `runtime`).
bool allow_navigation(Runtime& runtime, const std::string& url);

} // namespace cv::links
