/*
 * Checks the probe that looks for a running Ollama on one port of the two loopback addresses. Each
 * case opens its listeners on the same port, probes with a 300 ms limit and compares the base URL
 * found, then checks the exact requests the listeners received.
 */
#include "models/ollama_probe.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <memory>

namespace cv::models {
namespace {

using namespace std::chrono_literals;
using loopback::Family;
using Mode = testing::LoopbackServer::Mode;

const std::string ok =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"version\":\"0.9\"}";

// One server to open for a case. The answer is sent as raw HTTP text, so a case decides on every
// byte of it.
struct Listener {
    Family family;
    std::string answer;
    Mode mode = Mode::answer;
};

struct ProbeCase {
    const char* name;
    std::vector<Listener> listeners;  // on one port
    std::optional<std::string> found; // "<host>" of the base URL, port added
};

class RunningOllama : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RunningOllama, IsTheFirstLoopbackAddressAnsweringVersionWithOk) {
    // An IPv4 and an IPv6 listener can hold the same port number side by side, so one port serves
    // both.
    const std::uint16_t port = testing::free_port_block(1);
    std::vector<std::unique_ptr<testing::LoopbackServer>> servers;
    for (const auto& l : GetParam().listeners) {
        servers.push_back(
            std::make_unique<testing::LoopbackServer>(l.family, l.answer, l.mode, port));
    }
    const auto found = find_running_ollama_on(port, 300ms);
    if (GetParam().found) {
        EXPECT_EQ(found, "http://" + *GetParam().found + ":" + std::to_string(port));
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string host = GetParam().listeners[i].family == Family::v4
                                     ? "127.0.0.1:" + std::to_string(port)
                                     : "[::1]:" + std::to_string(port);
        // Checks the requests that came in, not how many: ipv4_first does not say whether the IPv6
        // listener was asked too. An IPv6 host stands in brackets, as in "[::1]:5000".
        for (const auto& request : servers[i]->requests()) {
            EXPECT_EQ(request, "GET /api/version HTTP/1.1\r\nHost: " + host +
                                   "\r\nConnection: close\r\n\r\n");
        }
    }
}

// Only the status decides: http10_ok has no body and still counts. A 404 on IPv4 does not end the
// search, as IPv6 is tried next. In the trickling case the status line with its line end has 17
// bytes, which at 50 ms each take about 850 ms, well over the 300 ms allowed.
INSTANTIATE_TEST_SUITE_P(
    Probes, RunningOllama,
    ::testing::Values(ProbeCase{"ipv4", {{Family::v4, ok}}, "127.0.0.1"},
                      ProbeCase{"ipv6_only", {{Family::v6, ok}}, "[::1]"},
                      ProbeCase{"ipv4_first", {{Family::v4, ok}, {Family::v6, ok}}, "127.0.0.1"},
                      ProbeCase{
                          "http10_ok", {{Family::v4, "HTTP/1.0 200 OK\r\n\r\n"}}, "127.0.0.1"},
                      ProbeCase{"not_found_is_not_ollama",
                                {{Family::v4, "HTTP/1.1 404 Not Found\r\n\r\n"}},
                                std::nullopt},
                      ProbeCase{"ipv4_404_then_ipv6_ok",
                                {{Family::v4, "HTTP/1.1 404 Not Found\r\n\r\n"}, {Family::v6, ok}},
                                "[::1]"},
                      ProbeCase{"silent", {{Family::v4, "", Mode::stay_silent}}, std::nullopt},
                      // A byte every 50 ms: the status line is not whole within the limit.
                      ProbeCase{"trickling", {{Family::v4, ok, Mode::trickle}}, std::nullopt},
                      ProbeCase{"nothing", {}, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace cv::models
