// Connect links against a stand-in console on a loopback port: which link reaches the console,
// with which host and key, and what every other link gives.

#include "config/built_in.h"
#include "links/connect.h"
#include "tests/unit/links/console_stand_in.h"
#include "tests/unit/links/helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using cv::testing::link;
using cv::testing::outcome;

const std::string secret = std::string(64, 'f');
const std::string default_origin(cv::built_in::default_remote_origin);
const std::string alternate_origin(cv::built_in::alternate_remote_origin);
const std::string malformed =
    "deep_link_key_malformed: expected " + std::string(cv::built_in::access_key_prefix) + "…";

// A key that would replace another waits for the user's answer: the shell asks the console so.
std::string body(const std::string& host, const std::string& key) {
    // nlohmann::json sorts object keys and dump() adds no spaces, so the text can be compared with
    // the received body byte for byte.
    return nlohmann::json{{"host", host}, {"key", key}, {"replace", "ask"}}.dump();
}

// Escapes just the two characters an origin needs here: a:/b becomes a%3A%2Fb. The case that uses
// it shows that the host is decoded before it is compared.
std::string encoded(const std::string& s) {
    std::string out;
    for (const char c : s) {
        out += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
    }
    return out;
}

TEST(ApplyDeepLink, OnlyWellFormedConnectLinksForTheProductsOriginsReachTheConsole) {
    // All links are applied to one shared console, so the order of its requests must follow the
    // order of the cases.
    cv::testing::ConsoleStandIn console(secret);
    struct Case {
        std::string url;
        std::string result; // "ok" or the error text
        std::string sent;   // the body the console received, "" when nothing was sent
    };
    // One character after the prefix is already enough for a well-formed key.
    const std::string key = std::string(cv::built_in::access_key_prefix) + "k";
    // The rows fix the rules of precedence. Of several key parameters the last counts, so bad then
    // good passes and good then bad is malformed. The key is checked before the host, which is why
    // a bad key with a foreign host reports the key. The host must equal a known origin exactly: a
    // trailing slash, a longer name or an empty value is refused, and only a missing host falls
    // back to the default.
    const Case cases[] = {
        {"corvantine://connect?key=" + key, "ok", body(default_origin, key)},
        {"corvantine://connect?key=" + key + "&host=" + encoded(alternate_origin), "ok",
         body(alternate_origin, key)},
        {"corvantine://connect?host=" + default_origin + "&key=" + key, "ok",
         body(default_origin, key)},
        {"corvantine:///connect?key=bad&key=" + key, "ok", body(default_origin, key)},
        {"corvantine://connect?host=" + default_origin, "deep_link_missing_key", ""},
        {"corvantine://connect", "deep_link_missing_key", ""},
        {"corvantine://connect?key=", malformed, ""},
        {"corvantine://connect?key=" + key.substr(0, 2), malformed, ""},
        {"corvantine://connect?key=xx_abc", malformed, ""},
        {"corvantine://connect?key=CV_abc", malformed, ""},
        {"corvantine://connect?key=" + key + "&key=bad", malformed, ""},
        {"corvantine://connect?key=xx_abc&host=https://evil.example", malformed, ""},
        {"corvantine://connect?key=" + key + "&host=https://evil.example",
         "deep_link_host_refused: https://evil.example", ""},
        {"corvantine://connect?key=" + key + "&host=http://127.0.0.1:9",
         "deep_link_host_refused: http://127.0.0.1:9", ""},
        {"corvantine://connect?key=" + key + "&host=" + default_origin + "/",
         "deep_link_host_refused: " + default_origin + "/", ""},
        {"corvantine://connect?key=" + key + "&host=" + default_origin + ".evil.example",
         "deep_link_host_refused: " + default_origin + ".evil.example", ""},
        {"corvantine://connect?key=" + key + "&host=", "deep_link_host_refused: ", ""},
        {"corvantine://nothing?key=" + key, "unknown_deep_link: corvantine://nothing?key=" + key,
         ""},
        {"corvantine://x/connect/?key=" + key,
         "unknown_deep_link: corvantine://x/connect/?key=" + key, ""},
        {"CORVANTINE://Nothing/a b", "unknown_deep_link: corvantine://Nothing/a%20b", ""},
        {"https://example.com/connect?key=" + key, "unknown_scheme: https", ""},
    };
    std::vector<std::string> expected_bodies;
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(cv::links::apply_deep_link(link(c.url), console.port(), secret)),
                  c.result)
            << c.url;
        // Only accepted links add an entry, so the comparison at the end also proves that refused
        // ones sent nothing.
        if (!c.sent.empty()) {
            expected_bodies.push_back(c.sent);
        }
    }
    std::vector<std::string> bodies;
    for (const auto& request : console.requests()) {
        // The line breaks on both sides make this match one whole header line, not part of a
        // longer value.
        EXPECT_TRUE(request.head.find("\r\nx-drovik-local-secret: " + secret + "\r\n") !=
                    std::string::npos)
            << request.head;
        bodies.push_back(request.body);
    }
    EXPECT_EQ(bodies, expected_bodies);
}

TEST(ApplyDeepLink, ConsoleErrorsComeBackUnchanged) {
    cv::testing::ConsoleStandIn console(secret);
    const auto connect =
        link("corvantine://connect?key=" + std::string(cv::built_in::access_key_prefix) + "k");
    // The error is the console's status line itself, without a prefix.
    EXPECT_EQ(outcome(cv::links::apply_deep_link(connect, console.port(), "wrong")),
              "HTTP/1.1 401 Unauthorized");

    // A port nobody listens on any more.
    std::uint16_t closed_port = 0;
    {
        cv::testing::ConsoleStandIn gone(secret);
        closed_port = gone.port();
    }
    const auto unreachable = cv::links::apply_deep_link(connect, closed_port, secret);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("console_unreachable: ")) << unreachable.error();
}

} // namespace
