#pragma once

// The links the console acts on: a connect link hands the console an access key and the remote
// origin to use it with.

#include "console/put_connection.h"
#include "support/result.h"
#include "support/url.h"

#include <cstdint>
#include <string>

namespace cv::links {

// For a connect link: checks the key and host, then hands them to the console, which stores
// them, or keeps them for the user's answer when they would replace another key. Any other link
// is an error ("unknown_scheme: …", "unknown_deep_link: …").
Result<console::Linked> apply_deep_link(const url::Url& link, std::uint16_t port,
                                        const std::string& secret);

} // namespace cv::links
