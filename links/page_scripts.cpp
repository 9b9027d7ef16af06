/*
 * Turns links and results into JavaScript for the app's page. Values from a link pass their
 * accepted_ check before they enter a script, and a refused required value yields no script. The
 * open, session and onboard scripts both set a window variable, which a page can read later, and
 * dispatch an event for a page already listening. The auth script navigates instead, and the
 * connect scripts only dispatch.
 */
#include "links/page_scripts.h"

#include "config/built_in.h"
#include "links/params.h"
#include "support/percent.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace cv::links {
namespace {

std::string query_of(const url::Url& link) {
    return link.query.value_or("");
}

std::optional<std::string> map_value(const std::map<std::string, std::string>& map,
                                     const std::string& name) {
    // A name present with an empty value returns an empty string, not nullopt, so callers still
    // have to check the value.
    const auto it = map.find(name);
    return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Nanoseconds since the Unix epoch, "0" before it: a new value for every token-less link.
std::string open_nonce() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(std::max<std::chrono::nanoseconds::rep>(since_epoch.count(), 0));
}

} // namespace

// The first "to" decides: when it is refused, a later valid one is not tried.
std::optional<std::string> open_target(const url::Url& link) {
    for (auto& [name, value] : url::form_pairs(query_of(link))) {
        if (name == "to") {
            return accepted_open_target(value) ? std::optional<std::string>(std::move(value))
                                               : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> open_script(std::string_view target) {
    // Checked again because the target is a plain string that need not come from open_target.
    if (!accepted_open_target(target)) {
        return std::nullopt;
    }
    // Quoted and escaped once, then used as a literal in both the variable and the event.
    const std::string to = text::json_string(target);
    return "window.__corvantineOpenTo = " + to +
           "; window.dispatchEvent(new CustomEvent('corvantine-open',{detail:{to:" + to + "}}));";
}

std::optional<std::string> auth_confirm_script(const url::Url& link) {
    const auto params = url::form_map(query_of(link));
    const auto code = map_value(params, "code");
    // The code is required and joins the path without encoding, so it relies on this check.
    if (!code || !accepted_auth_code(*code)) {
        return std::nullopt;
    }
    std::string path = "/auth/confirm?code=" + *code;
    // Provider and next are optional: a refused one is left out and the sign-in goes on without
    // it.
    if (const auto provider = map_value(params, "provider");
        provider && accepted_provider(*provider)) {
        path += "&provider=" + *provider;
    }
    if (const auto next = map_value(params, "next"); next && accepted_next(*next)) {
        path += "&next=" + percent::encode_unreserved(*next, "/");
    }
    // An absolute address: the page is sent to the app's own origin whatever it shows.
    return "window.location.assign(" + text::json_string(std::string(built_in::app_origin) + path) +
           ")";
}

std::optional<std::string> session_script(const url::Url& link) {
    const auto params = url::form_map(query_of(link));
    const auto code = map_value(params, "code");
    const auto state = map_value(params, "state");
    if (!code || !state || !accepted_session_code(*code) || !accepted_session_state(*state)) {
        return std::nullopt;
    }
    // The values stand between single quotes with no escaping, so the checks above must keep out
    // quotes, backslashes and line breaks.
    const std::string pair = "{code:'" + *code + "',state:'" + *state + "'}";
    return "window.__corvantineSessionLink = " + pair +
           "; window.dispatchEvent(new CustomEvent('corvantine-session',{detail:" + pair + "}));";
}

std::optional<OnboardLink> onboard_link(const url::Url& link) {
    // Only a link with no non-empty token counts as token-less: "token=" opens plainly, while a
    // refused token yields nothing rather than falling back to a plain open.
    bool has_token = false;
    for (const auto& [name, value] : url::form_pairs(query_of(link))) {
        has_token = has_token || (name == "token" && !value.empty());
    }
    if (!has_token) {
        return OnboardLink{OnboardLink::Kind::open, open_nonce()};
    }
    // The last token counts.
    auto token = map_value(url::form_map(query_of(link)), "token");
    if (!token || !accepted_onboard_token(*token)) {
        return std::nullopt;
    }
    return OnboardLink{OnboardLink::Kind::token, std::move(*token)};
}

// Puts the value between quotes unescaped, so it expects one made by onboard_link: a checked token
// or a nonce of digits.
std::string onboard_script(const OnboardLink& onboard) {
    const std::string& v = onboard.value;
    if (onboard.kind == OnboardLink::Kind::token) {
        return "window.__corvantineOnboardToken = '" + v +
               "'; window.dispatchEvent(new CustomEvent('corvantine-onboard',{detail:{token:'" + v +
               "'}}));";
    }
    return "window.__corvantineOnboardOpen = '" + v +
           "'; window.dispatchEvent(new "
           "CustomEvent('corvantine-onboard',{detail:{token:null,open:'" +
           v + "'}}));";
}

std::string connected_script() {
    return "window.dispatchEvent(new CustomEvent('corvantine-connected'));";
}

std::string connect_pending_script() {
    return "window.dispatchEvent(new CustomEvent('corvantine-connect-pending'));";
}

std::string connect_failed_script(std::string_view error) {
    // The reason may carry text from the link itself, so it is scrubbed before it goes between the
    // quotes.
    return "window.dispatchEvent(new CustomEvent('corvantine-connect-failed',{detail:{reason:'" +
           scrub_reason(error) + "'}}));";
}

std::string console_unavailable_script() {
    return connect_failed_script("sidecar_unavailable");
}

// Drops the characters that could end or break a quoted JavaScript string, instead of escaping
// them: can't becomes cant. The loop has no step of its own because next_code_point moves i
// forward.
std::string scrub_reason(std::string_view error) {
    std::string out;
    for (std::size_t i = 0; i < error.size();) {
        const char32_t cp = text::next_code_point(error, i);
        switch (cp) {
        case U'\'':
        case U'"':
        case U'\\':
        case U'\n':
        case U'\r':
        case U'\u2028':
        case U'\u2029':
            break;
        default:
            text::append_utf8(out, cp);
        }
    }
    return out;
}

} // namespace cv::links
