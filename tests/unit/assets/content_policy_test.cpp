/*
 * Checks the content security policy text that cv::assets::content_policy builds, first from
 * hand-made sources and then from a live application state. One test looks for fixed directives
 * and for the absence of looser ones. The others cut out the connect-src directive and compare it
 * whole, so an extra, missing or reordered address fails them.
 */
#include "assets/content_policy.h"
#include "config/built_in.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>

namespace {

using cv::assets::PolicySources;

// The connect-src directive of a policy, without its name.
std::string connect_sources(const std::string& policy) {
    const auto start = policy.find("connect-src ");
    const auto end = policy.find(';', start);
    // The 12 is the length of "connect-src " with its space. When no semicolon follows, end is
    // npos and substr runs to the end of the policy.
    return policy.substr(start + 12, end - start - 12);
}

std::string remote_and_signin() {
    const std::string suffix(cv::built_in::signin_host_suffix);
    return " http://127.0.0.1:* " + std::string(cv::built_in::default_remote_origin) + " " +
           std::string(cv::built_in::alternate_remote_origin) + " https://*" + suffix + " wss://*" +
           suffix;
}

TEST(ContentPolicy, ScriptsOnlyFromTheAppAndConnectionsOnlyToItsServices) {
    const std::string policy = cv::assets::content_policy(PolicySources{});
    for (const std::string directive :
         {"default-src 'self'", "script-src 'self'", "object-src 'none'", "base-uri 'none'",
          "frame-src http: https:"}) {
        // The added semicolon makes the match complete: "script-src 'self' https:;" would not
        // contain "script-src 'self';".
        EXPECT_NE(policy.find(directive + ";"), std::string::npos) << directive;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(policy.find("script-src 'self' "), std::string::npos);

    struct Case {
        const char* name;
        PolicySources sources;
        std::string connect;
    };
    const std::string base = "'self' corvantine-ipc://localhost";
    // The console port comes first, then the Ollama origin cut down to scheme, host and port. A
    // base URL that yields no http origin drops just its own entry, and the console and fixed
    // entries stay.
    const std::vector<Case> cases = {
        {"before setup", {}, base + remote_and_signin()},
        {"console and own Ollama",
         {7878, "http://127.0.0.1:11435"},
         base + " http://127.0.0.1:7878 http://127.0.0.1:11435" + remote_and_signin()},
        {"adopted Ollama on IPv6, path dropped",
         {7900, "http://[::1]:11434/api"},
         base + " http://127.0.0.1:7900 http://[::1]:11434" + remote_and_signin()},
        // Nothing from a base URL may end the directive or add one of its own.
        {"base URL with a directive in it",
         {7878, "http://127.0.0.1:11434/; script-src *"},
         base + " http://127.0.0.1:7878 http://127.0.0.1:11434" + remote_and_signin()},
        {"base URL of another scheme",
         {7878, "javascript:alert(1)"},
         base + " http://127.0.0.1:7878" + remote_and_signin()},
        {"unparseable base URL",
         {7878, "not a url"},
         base + " http://127.0.0.1:7878" + remote_and_signin()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connect_sources(cv::assets::content_policy(c.sources)), c.connect) << c.name;
    }
}

TEST(ContentPolicy, FollowsTheShellState) {
    cv::testing::TestApp t;
    t.state.get<cv::ConsolePort>().replace(std::uint16_t{7881});
    t.state.get<cv::OllamaPlane>().replace(
        cv::OllamaPlaneValue{.base_url = "http://127.0.0.1:11434"});
    EXPECT_EQ(connect_sources(cv::assets::content_policy(t.app)),
              "'self' corvantine-ipc://localhost http://127.0.0.1:7881 http://127.0.0.1:11434" +
                  remote_and_signin());
}

} // namespace
