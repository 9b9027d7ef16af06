#pragma once

// Opening a link of the page in the default browser: plain https links only.

#include "support/result.h"

#include <string_view>

namespace cv::commands {

// Parses `url` as a WHATWG URL and hands its normalised form to the default browser when it is
// https with a host and without credentials; refusals and parse failures are error answers.
Status open_external(std::string_view url);

} // namespace cv::commands
