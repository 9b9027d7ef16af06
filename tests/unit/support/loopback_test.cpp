#include "support/loopback.h"
#include "tests/support/loopback_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace cv {
namespace {

using loopback::Family;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoopbackFamilies : public ::testing::TestWithParam<Family> {};

TEST_P(LoopbackFamilies, ExchangesBytesWithAListener) {
    testing::LoopbackServer server(GetParam(), "HTTP/1.1 204 No Content\r\n\r\n");
    auto connection = loopback::connect(GetParam(), server.port());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->set_time_limits(2s, 2s));
    ASSERT_TRUE(connection->send_all("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(connection->read_to_end(std::chrono::seconds(5)), "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET / HTTP/1.1\r\n\r\n"});
}

TEST_P(LoopbackFamilies, ConnectToAClosedPortIsRefusedWithTheSystemText) {
    const std::uint16_t port = testing::free_port_block(1);
    for (const auto limit : {std::optional<std::chrono::milliseconds>{}, std::optional(500ms)}) {
        const auto connection = loopback::connect(GetParam(), port, limit);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error(), "Connection refused");
    }
}

TEST_P(LoopbackFamilies, BindTestTellsFreeFromTaken) {
    const std::uint16_t port = testing::free_port_block(1);
    EXPECT_FALSE(loopback::try_bind(GetParam(), port));
    // The test leaves the port free again.
    EXPECT_FALSE(loopback::try_bind(GetParam(), port));

    const int listening = testing::bind_socket(GetParam(), port, true);
    EXPECT_EQ(loopback::try_bind(GetParam(), port), std::errc::address_in_use);
    ::close(listening);

    const int bound_only = testing::bind_socket(GetParam(), port, false);
    EXPECT_EQ(loopback::try_bind(GetParam(), port), std::errc::address_in_use);
    ::close(bound_only);
}

INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackFamilies, ::testing::Values(Family::v4, Family::v6));

TEST(Loopback, ReadEndsAtTheReadTimeLimitWhenThePeerStaysSilent) {
    testing::LoopbackServer server(Family::v4, "", testing::LoopbackServer::Mode::stay_silent);
    auto connection = loopback::connect(Family::v4, server.port(), 1s);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->set_time_limits(200ms, 200ms));
    ASSERT_TRUE(connection->send_all("hello\r\n\r\n"));
    const auto began = Clock::now();
    EXPECT_EQ(connection->read_to_end(std::chrono::seconds(5)), "");
    const auto took = Clock::now() - began;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST(Loopback, ConnectWithALimitGivesUpOnAListenerThatNeverAccepts) {
    // A full accept queue makes the system drop further connection requests unanswered.
    const int fd = testing::bind_socket(Family::v4, 0, false);
    ASSERT_EQ(::listen(fd, 0), 0);
    const std::uint16_t port = testing::bound_port(fd);
    std::vector<loopback::Connection> queued;
    std::optional<std::string> error;
    const auto began = Clock::now();
    for (int i = 0; i < 8 && !error; ++i) {
        auto connection = loopback::connect(Family::v4, port, 200ms);
        if (connection) {
            queued.push_back(std::move(*connection));
        } else {
            error = connection.error();
        }
    }
    ::close(fd);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Connection timed out");
    EXPECT_LT(Clock::now() - began, 3s);
}

TEST(Loopback, SendingToAPeerThatHasGoneIsAnErrorNotASignal) {
    testing::LoopbackServer server(Family::v4, "", testing::LoopbackServer::Mode::close_at_once);
    auto connection = loopback::connect(Family::v4, server.port());
    ASSERT_TRUE(connection) << connection.error();
    const std::string chunk(64 * 1024, 'x');
    Status sent;
    for (int i = 0; i < 200 && sent; ++i) {
        sent = connection->send_all(chunk);
    }
    EXPECT_FALSE(sent);
}

} // namespace
} // namespace cv
