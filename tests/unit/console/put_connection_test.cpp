#include "console/put_connection.h"
#include "tests/support/loopback_server.h"

#include <future>
#include <gtest/gtest.h>

namespace cv::console {
namespace {

using namespace std::chrono_literals;
using Mode = testing::LoopbackServer::Mode;

const std::string secret(64, 'c');

TEST(PutConnection, SendsExactlyTheRequestAndAcceptsAnHttp11Ok) {
    testing::LoopbackServer console(loopback::Family::v4, "HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}");
    const std::string host = "https://app.example/\"x\"";
    const auto result = put_connection(console.port(), secret, host, "cv_key");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Linked::now);
    const std::string body =
        R"({"host":"https://app.example/\"x\"","key":"cv_key","replace":"ask"})";
    EXPECT_EQ(console.requests(), std::vector<std::string>{"PUT /api/app/connection HTTP/1.1\r\n"
                                                           "Host: 127.0.0.1:" +
                                                           std::to_string(console.port()) +
                                                           "\r\n"
                                                           "x-drovik-local-secret: " +
                                                           secret +
                                                           "\r\n"
                                                           "Content-Type: application/json\r\n"
                                                           "Content-Length: " +
                                                           std::to_string(body.size()) +
                                                           "\r\n"
                                                           "Connection: close\r\n"
                                                           "\r\n" +
                                                           body});
}

struct AnswerCase {
    const char* name;
    std::string answer;
    Mode mode;
    Result<Linked> result;
};

class PutConnectionAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PutConnectionAnswers, AreJudgedByTheirStatusLine) {
    testing::LoopbackServer console(loopback::Family::v4, GetParam().answer, GetParam().mode);
    EXPECT_EQ(put_connection(console.port(), secret, "h", "k", 300ms), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PutConnectionAnswers,
    ::testing::Values(
        AnswerCase{"bare_status_line", "HTTP/1.1 200", Mode::answer, Linked::now},
        AnswerCase{"held_for_the_user", "HTTP/1.1 202 Accepted\r\n\r\n{}", Mode::answer,
                   Linked::when_the_user_agrees},
        AnswerCase{"http10_held", "HTTP/1.0 202 Accepted\r\n\r\n", Mode::answer,
                   fail("HTTP/1.0 202 Accepted")},
        AnswerCase{"http10_ok", "HTTP/1.0 200 OK\r\n\r\n", Mode::answer, fail("HTTP/1.0 200 OK")},
        AnswerCase{"unauthorized", "HTTP/1.1 401 Unauthorized\r\nx: y\r\n\r\n", Mode::answer,
                   fail("HTTP/1.1 401 Unauthorized")},
        AnswerCase{"too_short", "HTTP/1.1 20", Mode::answer, fail("HTTP/1.1 20")},
        AnswerCase{"line_feed_only", "garbage\nmore", Mode::answer, fail("garbage")},
        AnswerCase{"empty_first_line", "\r\nHTTP/1.1 200 OK", Mode::answer, fail("")},
        AnswerCase{"closed_without_answer", "", Mode::close_at_once, fail("connection_refused")},
        AnswerCase{"never_answers", "", Mode::stay_silent, fail("connection_refused")}),
    [](const auto& c) { return std::string(c.param.name); });

// A console that answers a byte at a time and never ends holds the link thread no longer than
// the time limit.
TEST(PutConnection, ATricklingAnswerEndsAtTheTimeLimit) {
    std::future<Result<Linked>> result;
    {
        testing::LoopbackServer console(loopback::Family::v4, "HTTP/1.1 503 Busy\r\n",
                                        Mode::trickle);
        result = std::async(std::launch::async, [&] {
            return put_connection(console.port(), secret, "h", "k", 300ms);
        });
        EXPECT_EQ(result.wait_for(3s), std::future_status::ready);
    } // the server stops trickling here, so a call that did not end ends now
    EXPECT_FALSE(result.get());
}

TEST(PutConnection, ARefusedPortIsUnreachable) {
    const auto result = put_connection(testing::free_port_block(1), secret, "h", "k");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "console_unreachable: Connection refused");
}

} // namespace
} // namespace cv::console
