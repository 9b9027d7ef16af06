#pragma once

#include "shell/runtime.h"
#include "support/result.h"

#include <string>

namespace cv::links {

// Hands one URL to the desktop's default handler ("xdg-open"). Not waited for (a thread of
// `runtime` reaps it); the error is a failure to start it.
Status open_in_default_browser(Runtime& runtime, const std::string& url);

} // namespace cv::links
