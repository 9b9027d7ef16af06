#pragma once

// The payload of the link service's open-URL event: a JSON array of URL strings.

#include "support/url.h"

#include <optional>
#include <string_view>
#include <vector>

namespace cv::links {

// The event's links in order, or nothing when the payload is not a JSON array of strings that
// all parse as URLs (such a payload is ignored as a whole).
std::optional<std::vector<url::Url>> parse_link_list(std::string_view json_urls);

} // namespace cv::links
