#pragma once

// Opening a link of the page in the default browser: plain https links, and links on the
// build's own remote origins.

#include "config/config.h"
#include "support/result.h"

#include <string_view>

namespace cv::commands {

// Parses `url` as a WHATWG URL and hands its normalised form to the default browser when it is
// https with a host and without credentials, or on the configured default or alternate remote
// origin (a development build's stand-in serves plain http on loopback); refusals and parse
// failures are error answers.
Status open_external(std::string_view url, const Config& config);

} // namespace cv::commands
