/*
 * Sorts parsed URLs by comparing scheme, host and path, without looking at the query. The named
 * link tests share one matcher, and the sign-in test stands apart because it concerns an https
 * address.
 */
#include "links/classify.h"

#include "config/built_in.h"

#include <algorithm>

namespace cv::links {

bool has_link_name(const url::Url& link, std::string_view name) {
    if (link.scheme != built_in::link_scheme) {
        return false;
    }
    if (link.host && *link.host == name) {
        return true;
    }
    std::string_view path = link.path;
    // With no character but slashes the search returns npos, which min cuts to the path's length.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    return path == name;
}

bool is_open_link(const url::Url& link) {
    return has_link_name(link, "open");
}
bool is_auth_link(const url::Url& link) {
    return has_link_name(link, "auth");
}
bool is_session_link(const url::Url& link) {
    return has_link_name(link, "session");
}
bool is_onboard_link(const url::Url& link) {
    return has_link_name(link, "onboard");
}
bool is_update_link(const url::Url& link) {
    return has_link_name(link, "update");
}
bool is_connect_link(const url::Url& link) {
    return has_link_name(link, "connect");
}

bool is_oauth_authorize(const url::Url& url) {
    constexpr std::string_view authorize = "/auth/v1/authorize";
    const std::string_view suffix = built_in::signin_host_suffix;
    const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
    return url.scheme == "https" && host.size() >= suffix.size() && host.ends_with(suffix) &&
           url.path.starts_with(authorize);
}

} // namespace cv::links
