#include "support/http_client.h"
#include "tests/support/loopback_server.h"
#include "tests/unit/update/release_service.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace cv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A service that accepts and then holds back its answer, at each stage of the exchange, must not
// hold the caller beyond the client's limits.
TEST(HttpClient, ASlowOrSilentServiceEndsAtTheLimits) {
    auto& service = cv::testing::ReleaseService::get();
    service.set_routes(
        {{"/stall",
          {{"body", std::string(200, 'a')}, {"chunks", {100, 100}}, {"chunkDelayMs", 4000}}},
         {"/slow",
          {{"body", std::string(40, 'b')},
           {"chunks", std::vector<int>(40, 1)},
           {"chunkDelayMs", 100}}}});
    cv::testing::LoopbackServer silent(loopback::Family::v4, "",
                                       cv::testing::LoopbackServer::Mode::stay_silent);
    struct Case {
        const char* name;
        std::string url;
        http::ClientOptions options;
    };
    const auto options = [&](std::chrono::milliseconds connect, std::chrono::milliseconds total,
                             std::chrono::milliseconds stall) {
        return http::ClientOptions{"corvantine-updater/test", service.ca_file(), connect, total,
                                   stall};
    };
    const std::vector<Case> cases = {
        // Accepts, never completes the TLS handshake.
        {"connect", "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
         options(500ms, 60s, 60s)},
        // Sends half the body, then nothing for 4 s.
        {"stall", service.origin() + "/stall", options(10s, 60s, 1s)},
        // Keeps sending, a byte every 100 ms, for 4 s.
        {"total", service.origin() + "/slow", options(10s, 1s, 60s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const auto answer = http::Client(c.options).get(c.url, {});
        EXPECT_FALSE(answer) << answer->status;
        EXPECT_LT(Clock::now() - start, 3500ms);
    }
}

} // namespace
