#include "links/params.h"

#include "config/built_in.h"
#include "support/percent.h"
#include "support/url.h"

#include <algorithm>
#include <array>

namespace cv::links {
namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
    return is_alnum(c) || c == '_' || c == '-';
}

bool token_of_length(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max && std::ranges::all_of(s, is_token_char);
}

bool is_target_char(char c) {
    return is_alnum(c) || std::string_view("-._~/%?=&").find(c) != std::string_view::npos;
}

// The pages that run in the user's browser on the remote site and hand links to the shell. The
// app's front end carries them for the site; opened in the window, they would send it to a link
// of the shell's own scheme and leave it there.
constexpr std::array<std::string_view, 3> browser_pages = {"/desktop-sign-in", "/connect-app",
                                                           "/auth/desktop-return"};

// Whether the target could lead to one of those pages, read generously (more so than the page's
// router): escapes decoded, dot segments resolved, letters in any case, slashes doubled or
// trailing.
bool names_browser_page(std::string_view to) {
    const auto parsed = url::parse("http://x" + std::string(to.substr(0, to.find_first_of("?#"))));
    if (!parsed) {
        return true;
    }
    std::string path;
    for (const char c : percent::decode(parsed->path)) {
        if (c != '/' || !path.ends_with('/')) {
            path += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    return std::ranges::find(browser_pages, path) != browser_pages.end();
}

} // namespace

bool accepted_open_target(std::string_view to) {
    return !to.empty() && to.size() <= 512 && to.starts_with('/') && !to.starts_with("//") &&
           std::ranges::all_of(to, is_target_char) && !names_browser_page(to);
}

bool accepted_auth_code(std::string_view code) {
    return token_of_length(code, 1, 512);
}

bool accepted_provider(std::string_view provider) {
    constexpr std::array<std::string_view, 4> providers = {"azure", "google", "github",
                                                           "linkedin_oidc"};
    return std::ranges::find(providers, provider) != providers.end();
}

bool accepted_next(std::string_view next) {
    return next.starts_with('/') && !next.starts_with("//");
}

bool accepted_session_code(std::string_view code) {
    return token_of_length(code, 40, 2048);
}

bool accepted_session_state(std::string_view state) {
    return token_of_length(state, 16, 128);
}

bool accepted_onboard_token(std::string_view token) {
    return token_of_length(token, 43, 43);
}

bool accepted_access_key(std::string_view key) {
    return key.size() >= 3 && key.starts_with(built_in::access_key_prefix);
}

} // namespace cv::links
