/*
 * Packs a small set of files into a blob, opens it as an AssetTable and checks what serve answers
 * for a URL. The blob and the table are built once on first use and shared by the tests, which
 * only read them. The parameterised cases cover path lookup, fallbacks and content types; the
 * remaining tests cover the policy header, path normalising, a truncated blob and the table's own
 * exact lookup.
 */
#include "assets/serve.h"
#include "config/pack/blob_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using cv::assets::AssetTable;

// Starts with the eight-byte signature of a PNG file; the rest is plain text, and serve must still
// answer it as image/png with the bytes unchanged.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of image";

// A small front end packed the way the build packs it.
const std::string& fixture_blob() {
    // A failed EXPECT_TRUE in here is recorded but does not stop the blob from being written and
    // kept for the rest of the run.
    static const std::string blob = [] {
        std::vector<cv::assets::PackedFile> files;
        auto add = [&](std::string key, std::string bytes) {
            files.push_back(
                {.key = std::move(key), .raw = std::move(bytes), .compressed = {}, .raw_size = 0});
        };
        add("/index.html", "<html>root</html>");
        add("/dashboard/index.html", "<html>dashboard</html>");
        add("/about.html", "<html>about</html>");
        add("/assets/app.js", "console.log('app')");
        add("/robots.txt", "User-agent: *");
        add("/logo.png", png);
        add("/icon.svg", "<svg></svg>");
        add("/file name.txt", "spaced");
        add("/données.json", "{}");
        EXPECT_TRUE(cv::assets::compress_files(files, 5, 2));
        return cv::assets::write_blob(std::move(files));
    }();
    return blob;
}

const AssetTable& table() {
    // Building the table calls fixture_blob() first, so the blob's static is finished earlier and
    // destroyed later than the table that was given a span over its bytes.
    static const AssetTable t(std::span(
        reinterpret_cast<const std::uint8_t*>(fixture_blob().data()), fixture_blob().size()));
    return t;
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, hence "html_suffix" and not "html suffix".
struct ServeCase {
    const char* name;
    std::string url;
    std::string body;
    std::string type;
};

class Serve : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serve, AnswersFromTheTable) {
    const auto& c = GetParam();
    const auto response = cv::assets::serve(table(), c.url);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->content_type, c.type);
    // Exactly one header also proves that no policy header appears when serve is called without a
    // policy. The assertion stops the test before headers[0] could be read from an empty list.
    ASSERT_EQ(response->headers.size(), 1u);
    EXPECT_EQ(response->headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(response->headers[0].second, "corvantine-app://localhost");
}

const std::string origin = "corvantine-app://localhost";

// A path without a match answers the root page, but the type still follows the requested name:
// /missing.css gives the root's HTML as text/css. /dashboard/settings has no extension and stays
// text/html. A URL of another origin gets the root page even though its path, /about, does exist
// in the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, Serve,
    ::testing::Values(
        ServeCase{"origin_alone", origin, "<html>root</html>", "text/html"},
        ServeCase{"origin_slash", origin + "/", "<html>root</html>", "text/html"},
        ServeCase{"index_fallback_dir", origin + "/dashboard", "<html>dashboard</html>",
                  "text/html"},
        ServeCase{"trailing_slash", origin + "/dashboard/", "<html>dashboard</html>", "text/html"},
        ServeCase{"html_suffix", origin + "/about", "<html>about</html>", "text/html"},
        ServeCase{"client_route", origin + "/dashboard/settings", "<html>root</html>", "text/html"},
        ServeCase{"script_query_fragment", origin + "/assets/app.js?v=3#top", "console.log('app')",
                  "text/javascript"},
        ServeCase{"percent_encoded_key", origin + "/file%20name.txt", "spaced", "text/plain"},
        ServeCase{"utf8_key", origin + "/donn%C3%A9es.json", "{}", "application/json"},
        ServeCase{"text_sniffed_then_extension", origin + "/robots.txt", "User-agent: *",
                  "text/plain"},
        ServeCase{"png_by_sniffing", origin + "/logo.png", png, "image/png"},
        ServeCase{"svg_by_extension", origin + "/icon.svg", "<svg></svg>", "image/svg+xml"},
        ServeCase{"missing_css_typed_by_request", origin + "/missing.css", "<html>root</html>",
                  "text/css"},
        ServeCase{"bad_escape_answered", origin + "/%zz%4", "<html>root</html>", "text/html"},
        ServeCase{"invalid_utf8_escape_answered", origin + "/%ff%fe.js", "<html>root</html>",
                  "text/javascript"},
        ServeCase{"other_origin_is_root", "https://example.com/about", "<html>root</html>",
                  "text/html"}),
    [](const auto& p) { return std::string(p.param.name); });

// The policy guards documents, where scripts are chosen; other answers need none.
TEST(Serve, OnlyDocumentsCarryTheContentPolicy) {
    const std::string policy = "script-src 'self'";
    // /dashboard/settings matches no key and falls back to the root page, so the policy must
    // follow the document answered and not just direct hits.
    for (const auto& [url, carries] :
         std::vector<std::pair<std::string, bool>>{{origin + "/", true},
                                                   {origin + "/dashboard/settings", true},
                                                   {origin + "/about", true},
                                                   {origin + "/assets/app.js", false},
                                                   {origin + "/logo.png", false}}) {
        const auto response = cv::assets::serve(table(), url, policy);
        ASSERT_TRUE(response) << url;
        const auto header =
            std::find(response->headers.begin(), response->headers.end(),
                      std::pair<std::string, std::string>("Content-Security-Policy", policy));
        EXPECT_EQ(header != response->headers.end(), carries) << url;
    }
}

TEST(RequestPath, Normalises) {
    EXPECT_EQ(cv::assets::request_path(origin), "index.html");
    EXPECT_EQ(cv::assets::request_path(origin + "/a/b/?x#y"), "a/b");
    // The byte FF is never valid UTF-8, so it becomes U+FFFD, whose encoding is EF BF BD. The lone
    // percent sign below is no escape and stays as written.
    EXPECT_EQ(cv::assets::request_path(origin + "/%ff"), "\xEF\xBF\xBD");
    EXPECT_EQ(cv::assets::request_path(origin + "/100%"), "100%");
}

TEST(AssetTable, MalformedBlobIsEmpty) {
    // Forty bytes cut the blob short. The table then reports no entries at all, and serve fails
    // because even its last fallback, the root page, is absent.
    const std::string blob = fixture_blob().substr(0, 40);
    const AssetTable broken(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    EXPECT_EQ(broken.size(), 0u);
    const auto response = cv::assets::serve(broken, origin + "/");
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().starts_with("asset_root_missing: "));
}

TEST(AssetTable, LookupIsExactAndSorted) {
    EXPECT_EQ(table().size(), 9u);
    EXPECT_TRUE(table().find("/index.html"));
    // The table itself neither adds a missing slash nor tries another suffix; those fallbacks
    // belong to serve.
    EXPECT_FALSE(table().find("/index.htm"));
    EXPECT_FALSE(table().find("index.html"));
    for (std::size_t i = 1; i < table().size(); ++i) {
        // Strictly less also rules out duplicate keys. The fixture adds /about.html after
        // /index.html, so the order seen here does not come from the order of adding.
        EXPECT_LT(table().at(i - 1).key, table().at(i).key);
    }
}

} // namespace
