#pragma once

// Recognising corvantine: links by name, and the one outside URL the navigation hook diverts.
// Each test reads only the scheme, host and path of a parsed URL.

#include "support/url.h"

#include <string_view>

namespace cv::links {

// True for a corvantine: URL whose host is `name`, or whose path, with its leading slashes
// removed, is `name`.
bool has_link_name(const url::Url& link, std::string_view name);

bool is_open_link(const url::Url& link);
bool is_auth_link(const url::Url& link);
bool is_session_link(const url::Url& link);
bool is_onboard_link(const url::Url& link);
bool is_update_link(const url::Url& link);
bool is_connect_link(const url::Url& link);

// True for the hosted sign-in service's authorize endpoint (https, a host under the sign-in
// host suffix, a path beginning "/auth/v1/authorize").
bool is_oauth_authorize(const url::Url& url);

} // namespace cv::links
