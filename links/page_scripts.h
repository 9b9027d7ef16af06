#pragma once

// The page scripts links run in the main window. A value from a link reaches a script only
// inside a JSON string literal or after passing its accepted form; an error text loses every
// character that could end or escape the quoted string it stands in.

#include "support/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv::links {

// The first `to` of an open link, when it has the accepted form.
std::optional<std::string> open_target(const url::Url& link);
// Sets window.__corvantineOpenTo and dispatches "corvantine-open"; nothing for a target
// without the accepted form.
std::optional<std::string> open_script(std::string_view target);

// Sends the page to "/auth/confirm?code=…" on the app's own origin; nothing without an accepted
// code.
std::optional<std::string> auth_confirm_script(const url::Url& link);

// Sets window.__corvantineSessionLink and dispatches "corvantine-session"; nothing without an
// accepted code and state.
std::optional<std::string> session_script(const url::Url& link);

// What an onboard link carries: its token, or for a link without one a fresh open nonce.
struct OnboardLink {
    enum class Kind { token, open };
    Kind kind;
    std::string value;
};
// Nothing for a link whose token has not the accepted form.
std::optional<OnboardLink> onboard_link(const url::Url& link);
std::string onboard_script(const OnboardLink& onboard);

std::string connected_script();
// Tells the page that a connect link waits for the user's answer (the console holds it).
std::string connect_pending_script();
// Dispatches "corvantine-connect-failed" with the error text, scrubbed, as the reason.
std::string connect_failed_script(std::string_view error);
std::string console_unavailable_script();

// The error text without apostrophes, double quotes, backslashes and line terminators (line
// feed, carriage return, U+2028, U+2029), with invalid UTF-8 replaced.
std::string scrub_reason(std::string_view error);

} // namespace cv::links
