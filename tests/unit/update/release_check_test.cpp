/*
 * Runs the release check against a local HTTPS service and verifies both what it returns and which
 * requests arrived there. The tests load routes into the service, build a request through the
 * fixture, call the check, and then read the service's request log. The service is shared between
 * tests, so routes have to be set before the check runs, and the log has to be read before the
 * next case replaces them.
 */
#include "tests/unit/update/release_service.h"
#include "update/release_check.h"

#include <gtest/gtest.h>

namespace {

using namespace cv;
using nlohmann::json;
using update::CheckRequest;

// Appended to each endpoint by `request`, with the placeholders left for the check to fill: the
// fixture's defaults give `?target=linux&arch=x86_64&current_version=0.3.69`.
constexpr const char* query =
    "?target={{target}}&arch={{arch}}&current_version={{current_version}}";
// Relies on nothing listening on port 1 of the loopback address, so that connecting fails without
// any answer.
constexpr const char* unreachable = "https://127.0.0.1:1/release";

json manifest(const std::string& version, json platforms) {
    return {{"version", version}, {"notes", "Faster."}, {"platforms", std::move(platforms)}};
}

// Puts the same name into the URL and the signature, so a test can tell whether both were taken
// from one entry.
json entry(const std::string& name) {
    return {{"url", "https://127.0.0.1/" + name}, {"signature", "sig-" + name}};
}

json ok(const json& body) {
    return {{"status", 200}, {"body", body.dump()}};
}

class ReleaseCheck : public ::testing::Test {
  protected:
    cv::testing::ReleaseService& service = cv::testing::ReleaseService::get();
    // Initialised from `service`, which must therefore stay declared above it.
    http::Client client{{"corvantine-updater/test", service.ca_file()}};

    // "a" and "b" are paths of the fake service, anything else is used as it is.
    CheckRequest request(const std::vector<std::string>& endpoints,
                         std::string current = "0.3.69") {
        CheckRequest r{{}, std::move(current), "linux", "x86_64", {{"Accept", "application/json"}}};
        for (const auto& e : endpoints) {
            // The length decides: "a" becomes the service's origin plus "/a", while a longer
            // string is kept whole. Both then get the query.
            r.endpoints.push_back((e.size() == 1 ? service.origin() + "/" + e : e) + query);
        }
        return r;
    }

    // Paths in the order of the log, with the query cut off, so "/a?target=linux" becomes "/a".
    // Endpoints outside the service leave no trace here.
    std::vector<std::string> asked() {
        std::vector<std::string> paths;
        for (const auto& r : service.requests()) {
            const auto url = r["url"].get<std::string>();
            paths.push_back(url.substr(0, url.find('?')));
        }
        return paths;
    }
};

TEST_F(ReleaseCheck, EndpointOutcomes) {
    const auto valid = ok(manifest("0.4.0", {{"linux-x86_64", entry("pkg")}}));
    // The expected transport message is taken from a real failure instead of being written out.
    // One row compares it with the check's error for the same address under a different query, so
    // the text must not depend on the query.
    const auto transport = client.get(std::string(unreachable) + "?x", {});
    ASSERT_FALSE(transport.has_value());

    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        json routes;
        std::string outcome; // a version, "none", or the failure's reason
        std::vector<std::string> asked;
    };
    // A 204 ends the search without a release, and so does a body that is not JSON, but as an
    // error. Transport failures, a 500, a 404 and an unfitting manifest move on to the next
    // endpoint, and a later 404 does not hide an earlier reason. The plain http endpoint is
    // refused before even the valid one ahead of it is asked. Versions compare by number, so 0.3.9
    // is below 0.3.69; a pre-release ranks below its release, and build metadata does not count.
    const std::vector<Case> cases = {
        {"204 stops", {"a", "b"}, {{"/a", {{"status", 204}}}, {"/b", valid}}, "none", {"/a"}},
        {"unreachable, then valid", {unreachable, "b"}, {{"/b", valid}}, "0.4.0", {"/b"}},
        {"500, then valid",
         {"a", "b"},
         {{"/a", {{"status", 500}}}, {"/b", valid}},
         "0.4.0",
         {"/a", "/b"}},
        {"unreachable, then 404", {unreachable, "b"}, json::object(), transport.error(), {"/b"}},
        {"404 twice",
         {"a", "b"},
         json::object(),
         std::string(update::no_valid_manifest),
         {"/a", "/b"}},
        {"unfitting manifest, then valid",
         {"a", "b"},
         {{"/a", ok({{"version", 7}})}, {"/b", valid}},
         "0.4.0",
         {"/a", "/b"}},
        {"unfitting manifest, then 404",
         {"a", "b"},
         {{"/a", ok({{"version", 7}})}},
         "invalid release manifest: `version` must be a string",
         {"/a", "/b"}},
        {"body that is not JSON",
         {"a", "b"},
         {{"/a", {{"body", "<html>"}}}, {"/b", valid}},
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
         "last read: '<'",
         {"/a"}},
        {"equal version",
         {"a"},
         {{"/a", ok(manifest("0.3.69", {{"linux-x86_64", entry("p")}}))}},
         "none",
         {"/a"}},
        {"lower version",
         {"a"},
         {{"/a", ok(manifest("0.3.9", {{"linux-x86_64", entry("p")}}))}},
         "none",
         {"/a"}},
        {"pre-release of the running version",
         {"a"},
         {{"/a", ok(manifest("0.3.69-rc.1", {{"linux-x86_64", entry("p")}}))}},
         "none",
         {"/a"}},
        {"build metadata only",
         {"a"},
         {{"/a", ok(manifest("0.3.69+build.5", {{"linux-x86_64", entry("p")}}))}},
         "none",
         {"/a"}},
        {"pre-release of the next version",
         {"a"},
         {{"/a", ok(manifest("0.3.70-beta.2+exp", {{"linux-x86_64", entry("p")}}))}},
         "0.3.70-beta.2+exp",
         {"/a"}},
        {"platform key missing",
         {"a"},
         {{"/a", ok(manifest("0.4.0", {{"linux-aarch64", entry("p")}}))}},
         "none of the platform keys `linux-x86_64-app`, `linux-x86_64` was found in the "
         "response's `platforms` object",
         {"/a"}},
        {"http endpoint",
         {"a", "http://127.0.0.1/release"},
         {{"/a", valid}},
         std::string(update::insecure_endpoint),
         {}},
        {"not a URL",
         {"https://exa mple.com/release"},
         json::object(),
         "Bad hostname: https://exa "
         "mple.com/release?target=linux&arch=x86_64&current_version=0.3.69",
         {}},
        {"no endpoints", {}, json::object(), std::string(update::no_endpoints), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_routes(c.routes);
        const auto result = update::check_release(client, request(c.endpoints));
        // The result has two layers: an error, or an optional that is empty when there is nothing
        // to install. The error has to be tested first, since only a successful result may be
        // dereferenced.
        const std::string outcome = !result    ? result.error()
                                    : !*result ? "none"
                                               : (*result)->version;
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(asked(), c.asked);
    }
}

TEST_F(ReleaseCheck, PicksThePackageForThisMachine) {
    struct Case {
        const char* name;
        json manifest;
        std::string url;
    };
    // JSON objects keep their keys sorted, which puts `linux-x86_64` before `linux-x86_64-app`.
    // The first row therefore shows that the app key wins by preference and not by position.
    const std::vector<Case> cases = {
        {"app key first",
         manifest("1.0.0", {{"linux-x86_64", entry("plain")}, {"linux-x86_64-app", entry("app")}}),
         "https://127.0.0.1/app"},
        {"plain key", manifest("1.0.0", {{"linux-x86_64", entry("plain")}}),
         "https://127.0.0.1/plain"},
        {"one-platform manifest",
         {{"version", "1.0.0"}, {"url", "https://127.0.0.1/single"}, {"signature", "sig-single"}},
         "https://127.0.0.1/single"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_routes({{"/a", ok(c.manifest)}});
        const auto result = update::check_release(client, request({"a"}));
        // Stops the test here on failure, because the lines below dereference both layers.
        ASSERT_TRUE(result.has_value() && result->has_value());
        EXPECT_EQ((*result)->url, c.url);
        // Derives the signature from the last path segment: a URL ending in "/app" requires
        // "sig-app".
        EXPECT_EQ((*result)->signature, "sig-" + c.url.substr(c.url.rfind('/') + 1));
    }
}

TEST_F(ReleaseCheck, SendsTheFilledQueryAndTheHeaders) {
    auto valid = manifest("2.0.0", {{"linux-x86_64", entry("p")}});
    valid["pub_date"] = "2025-06-01T12:00:00Z";
    service.set_routes({{"/a", ok(valid)}});
    auto r = request({}, "1.2.3-rc.1+b.7");
    // Replaces the fixture's endpoints to mix plain placeholders with percent-encoded ones, where
    // `%7B%7B` and `%7D%7D` stand for the double braces. `target` occurs in both forms, so each
    // occurrence has to be filled.
    r.endpoints = {service.origin() +
                   "/a?t=%7B%7Btarget%7D%7D&a={{arch}}&v=%7B%7Bcurrent_version%7D%7D&k="
                   "{{bundle_type}}&again={{target}}"};
    r.headers.emplace_back("x-corvantine-install", "install-0123456789");
    const auto result = update::check_release(client, r);
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((*result)->notes, "Faster.");
    EXPECT_EQ((*result)->pub_date, "2025-06-01T12:00:00Z");
    EXPECT_EQ((*result)->headers, r.headers);

    const auto seen = service.requests();
    // Guards the indexing below and shows that one check sends a single request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    // The plus in the version must arrive as `%2B`, since a bare plus in a query is often read as
    // a space; dots and hyphens stay as they are.
    EXPECT_EQ(seen[0]["url"], "/a?t=linux&a=x86_64&v=1.2.3-rc.1%2Bb.7&k=app&again=linux");
    // The log holds header names in lower case, so `Accept` is looked up as `accept`.
    EXPECT_EQ(seen[0]["headers"]["accept"], "application/json");
    // This value comes from the client's options, not from the request's header list.
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "corvantine-updater/test");
    EXPECT_EQ(seen[0]["headers"]["x-corvantine-install"], "install-0123456789");
}

} // namespace
