/*
 * Downloads packages from a local HTTPS release service with `update::download_package` and checks
 * the bytes, the progress calls and the request headers. Error answers must become a text with the
 * status and must not reach the progress callback. The parsing of the Content-Length header is
 * tested on its own, without the service.
 */
#include "tests/unit/update/release_service.h"
#include "update/download.h"

#include <gtest/gtest.h>

namespace {

using namespace cv;
using nlohmann::json;

TEST(Download, StreamsChunksWithTheExpectedTotal) {
    auto& service = cv::testing::ReleaseService::get();
    const http::Client client({"corvantine-updater/test", service.ca_file()});
    const std::string body =
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(500, 'c');
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        service.set_routes({{"/pkg",
                             {{"body", body},
                              {"chunks", {1000, 1000, 500}},
                              {"chunkDelayMs", 150},
                              {"contentLength", with_length}}}});
        // The release brings its own `Accept` header on purpose: the request has to replace it
        // with the one for binary data and pass the other header on unchanged.
        const update::Release release{
            "1.0.0",
            {},
            {},
            service.origin() + "/pkg",
            "",
            {{"Accept", "application/json"}, {"x-corvantine-install", "install-0123456789"}}};
        std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> progress;
        // The callback gets the size of each chunk, not a running sum. The delay of 150 ms between
        // chunks keeps them from arriving as one.
        const auto bytes = update::download_package(
            client, release, [&](std::size_t n, auto total) { progress.emplace_back(n, total); });
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, body);
        const std::optional<std::uint64_t> total =
            with_length ? std::optional<std::uint64_t>(2500) : std::nullopt;
        EXPECT_EQ(progress, (decltype(progress){{1000, total}, {1000, total}, {500, total}}));

        const auto seen = service.requests();
        // One request in both rounds, since setting the routes starts the service's list afresh.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["headers"]["accept"], "application/octet-stream");
        EXPECT_EQ(seen[0]["headers"]["x-corvantine-install"], "install-0123456789");
    }
}

TEST(Download, FailsWithTheStatusAndItsReasonPhrase) {
    auto& service = cv::testing::ReleaseService::get();
    const http::Client client({"corvantine-updater/test", service.ca_file()});
    service.set_routes({{"/gone", {{"status", 410}, {"body", "gone"}}}});
    // `/missing` has no route, which the service answers with 404.
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/missing", "404 Not Found"}, {"/gone", "410 Gone"}}) {
        int chunks = 0;
        const auto bytes =
            update::download_package(client, {"1.0.0", {}, {}, service.origin() + path, "", {}},
                                     [&](std::size_t, auto) { ++chunks; });
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error(), "Download request failed with status: " + text);
        // The `/gone` answer has a body of four bytes, yet none of it may be reported as package
        // data.
        EXPECT_EQ(chunks, 0);
    }
}

TEST(Download, TakesOnlyAPlainDecimalContentLength) {
    // Digits alone count. Signs, blanks, hex and exponents give no total, and neither does the
    // last number, which is above the 64-bit maximum of 18446744073709551615. `0` is a known total
    // and differs from an absent one.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
        {"2500", 2500},
        {"0", 0},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"+12", std::nullopt},
        {"-1", std::nullopt},
        {"12 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999999", std::nullopt}};
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(update::plain_content_length(header), expected) << header.value_or("(none)");
    }
}

} // namespace
