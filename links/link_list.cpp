/*
 * Turns the link service's JSON text into parsed URLs, all or nothing.
 */
#include "links/link_list.h"

#include <nlohmann/json.hpp>

namespace cv::links {

std::optional<std::vector<url::Url>> parse_link_list(std::string_view json_urls) {
    // With exceptions off, malformed JSON yields a discarded value, which fails the array test
    // below. An empty array gives an empty list, not nullopt.
    const auto payload = nlohmann::json::parse(json_urls, nullptr, false);
    if (!payload.is_array()) {
        return std::nullopt;
    }
    std::vector<url::Url> links;
    for (const auto& item : payload) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        auto link = url::parse(item.get_ref<const std::string&>());
        if (!link) {
            return std::nullopt;
        }
        links.push_back(std::move(*link));
    }
    return links;
}

} // namespace cv::links
