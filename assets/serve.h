#pragma once

// Answers a request of the shell's own scheme from the asset table.

#include "assets/asset_table.h"
#include "support/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::assets {

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The path the request names, normalised for lookup: no query or fragment, one trailing "/"
// removed, percent-decoded (invalid UTF-8 replaced), no leading "/"; "index.html" when empty.
std::string request_path(std::string_view url);

// Serves `url`: the asset itself, then with ".html", then "/index.html", then the root document.
// An HTML answer carries `content_policy` as its Content-Security-Policy when one is given. An
// error only when even the root document is missing.
Result<Response> serve(const AssetTable& table, std::string_view url,
                       std::string_view content_policy = {});

} // namespace cv::assets
