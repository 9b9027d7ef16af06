/*
 * Feeds JSON manifests to the reader and compares the error text it returns with the text expected
 * for each one. Accepted manifests are listed with an empty reason, so success and failure go
 * through the same comparison. The reasons are matched in full, which makes their wording part of
 * what is tested.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Manifest, ReadsOrNamesWhatDoesNotFit) {
    const json platforms = {{"linux-x86_64", {{"url", "https://h/p"}, {"signature", "s"}}}};
    // Replaces whole top-level keys of a valid manifest: a row that passes `platforms` loses the
    // default entry instead of merging with it.
    const auto with = [&](json extra) {
        json m = {{"version", "1.0.0"}, {"platforms", platforms}};
        m.update(extra);
        return m;
    };
    // Rows that need `version` or `platforms` to be absent spell out the object, because `with`
    // can add or replace a key but not remove one.
    const std::vector<std::pair<json, std::string>> cases = {
        {with({{"pub_date", "2025-06-01T12:00:00Z"}}), ""},
        {with({{"pub_date", "2025-06-01t12:00:00.123+02:00"}}), ""},
        {with({{"notes", nullptr}, {"pub_date", nullptr}}), ""},
        {{{"version", "1.0.0"}, {"url", "https://h/p"}, {"signature", "s"}}, ""},
        {json::array(), "invalid release manifest: expected a JSON object"},
        {{{"platforms", platforms}}, "invalid release manifest: `version` must be a string"},
        {with({{"version", "1.0"}}),
         "invalid release manifest: `version` \"1.0\" is not a semantic version"},
        {with({{"notes", 3}}), "invalid release manifest: `notes` must be a string"},
        {with({{"pub_date", "2025-06-01"}}),
         "invalid release manifest: `pub_date` must be an RFC 3339 date-time"},
        {with({{"pub_date", "2025-06-01T12:00:00."}}),
         "invalid release manifest: `pub_date` must be an RFC 3339 date-time"},
        {with({{"pub_date", "2025-06-01T12:00:00+0200"}}),
         "invalid release manifest: `pub_date` must be an RFC 3339 date-time"},
        {with({{"platforms", "linux"}}), "invalid release manifest: `platforms` must be an object"},
        {with({{"platforms", {{"linux-x86_64", {{"url", "https://h/p"}}}}}}),
         "invalid release manifest: `platforms.linux-x86_64.signature` must be a string"},
        {{{"version", "1.0.0"}, {"url", "https://h/p"}},
         "invalid release manifest: without `platforms` the manifest needs a string `url` and "
         "`signature`"},
    };
    for (const auto& [manifest, reason] : cases) {
        const auto read = cv::update::read_manifest(manifest);
        // A manifest accepted by mistake shows up as an empty string against the expected reason.
        EXPECT_EQ(read ? "" : read.error(), reason) << manifest.dump();
    }
}

} // namespace
