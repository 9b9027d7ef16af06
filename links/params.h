#pragma once

// The accepted forms of link parameters. Every form is a small ASCII set, so a value that passes
// holds no quote, backslash or line break and may stand inside a quoted page-script string.

#include <string_view>

namespace cv::links {

// 1 to 512 bytes of letters, digits and "-._~/%?=&", beginning "/" but not "//", and not
// leading to one of the pages that belong in the user's browser (the sign-in confirmation, the
// key page, the provider return).
bool accepted_open_target(std::string_view to);
// 1 to 512 letters, digits, "_" or "-".
bool accepted_auth_code(std::string_view code);
// One of the four sign-in providers.
bool accepted_provider(std::string_view provider);
// "/" alone, or beginning "/" but not "//".
bool accepted_next(std::string_view next);
bool accepted_session_code(std::string_view code);   // 40 to 2048 of the auth code's set
bool accepted_session_state(std::string_view state); // 16 to 128 of the same set
bool accepted_onboard_token(std::string_view token); // exactly 43 of the same set
// Begins with the access-key prefix.
bool accepted_access_key(std::string_view key);

} // namespace cv::links
