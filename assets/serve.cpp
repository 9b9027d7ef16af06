/*
 * Turns a URL under the app's origin into a lookup path and answers with the first asset found
 * among four candidate keys. The last candidate is the root document, so a page route with no
 * asset of its own still gets the front end. The matched key decides whether the answer is treated
 * as HTML, while the media type comes from the requested path and the bytes.
 */
#include "assets/serve.h"

#include "assets/media_type.h"
#include "config/built_in.h"
#include "support/text.h"

#include <array>

namespace cv::assets {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Zero is a valid digit, so failure needs a negative value.
    return -1;
}

// Percent-decodes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist: "%41" becomes 4 * 16 + 1 = 65, "A", while a final "%4" is copied
        // as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    // Repaired only after all decoding, since one character may span several escapes, as in
    // "%C3%A9".
    return text::to_valid_utf8(out);
}

} // namespace

std::string request_path(std::string_view url) {
    // Cut before decoding, so that an encoded "%3F" stays part of the path instead of starting a
    // query.
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path;
    // A URL outside the origin, or equal to it, leaves the path empty and so names "index.html".
    if (url.size() > built_in::app_origin.size() && url.starts_with(built_in::app_origin)) {
        path = url.substr(built_in::app_origin.size());
    }
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode(path);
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
    // For "docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html", in order
    // of preference.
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
