#include "links/params.h"

#include "config/built_in.h"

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

} // namespace

bool accepted_open_target(std::string_view to) {
    return !to.empty() && to.size() <= 512 && to.starts_with('/') && !to.starts_with("//") &&
           std::ranges::all_of(to, is_target_char);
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
