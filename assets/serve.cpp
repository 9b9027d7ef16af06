#include "assets/serve.h"

#include "assets/media_type.h"
#include "config/built_in.h"
#include "support/percent.h"
#include "support/text.h"

#include <array>

namespace cv::assets {
std::string request_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path;
    if (url.size() > built_in::app_origin.size() && url.starts_with(built_in::app_origin)) {
        path = url.substr(built_in::app_origin.size());
    }
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // A "%" not followed by two hexadecimal digits stays as it is.
    std::string decoded = text::to_valid_utf8(percent::decode(path));
    if (decoded.empty()) {
        return "index.html";
    }
    if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

Result<Response> serve(const AssetTable& table, std::string_view url,
                       std::string_view content_policy) {
    const std::string path = request_path(url);
    const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                   "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto bytes = table.read(key);
        if (!bytes) {
            continue;
        }
        const bool html = key.ends_with(".html");
        if (html) {
            // HTML is text; its policy travels in a header, so the document passes unchanged.
            *bytes = text::to_valid_utf8(*bytes);
        }
        Response response;
        response.content_type = std::string(media_type(path, *bytes));
        response.body = std::move(*bytes);
        response.headers = {{"Access-Control-Allow-Origin", std::string(built_in::app_origin)}};
        if (html && !content_policy.empty()) {
            response.headers.emplace_back("Content-Security-Policy", std::string(content_policy));
        }
        return response;
    }
    return fail("asset_root_missing: the built-in front end has no /index.html");
}

} // namespace cv::assets
