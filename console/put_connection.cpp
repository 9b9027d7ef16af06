/*
 * Hands the console a host and key through one hand-written HTTP request over IPv4 loopback. The
 * steps run in order on a single connection, and the first that fails ends the exchange with an
 * error text. Only the status line of the answer decides the result; its headers and body are not
 * interpreted.
 */
#include "console/put_connection.h"

#include "support/loopback.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

namespace cv::console {

Result<Linked> put_connection(std::uint16_t port, const std::string& secret,
                              const std::string& host, const std::string& key,
                              std::chrono::milliseconds limit) {
    // The body is built first because its size in bytes goes into Content-Length. Invalid UTF-8 in
    // host or key is replaced instead of making dump throw.
    const std::string body = nlohmann::json{{"host", host}, {"key", key}, {"replace", "ask"}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto connection = loopback::connect(loopback::Family::v4, port, limit);
    if (!connection) {
        return fail("console_unreachable: " + connection.error());
    }
    (void)connection->set_time_limits(limit, limit);
    const std::string request = "PUT /api/app/connection HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" +
                                std::to_string(port) +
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
                                body;
    if (auto sent = connection->send_all(request); !sent) {
        return fail("write_failed: " + sent.error());
    }
    // Reading to the end of input works because the request asks for "Connection: close";
    // otherwise the console could hold the connection open after answering.
    const std::string answer = text::to_valid_utf8(connection->read_to_end(limit));
    if (answer.size() >= 12 && answer.starts_with("HTTP/1.1 200")) {
        return Linked::now;
    }
    if (answer.size() >= 12 && answer.starts_with("HTTP/1.1 202")) {
        return Linked::when_the_user_agrees;
    }
    // An empty answer has no status line to report, so it gets an error text of its own.
    if (answer.empty()) {
        return fail("connection_refused");
    }
    // Any other status becomes the error text: "HTTP/1.1 403 Forbidden\r\n" and what follows gives
    // "HTTP/1.1 403 Forbidden". Without a line feed the whole answer is used.
    std::string first_line = answer.substr(0, answer.find('\n'));
    if (first_line.ends_with('\r')) {
        first_line.pop_back();
    }
    return fail(std::move(first_line));
}

Result<Linked> put_connection(std::uint16_t port, const std::string& secret,
                              const std::string& host, const std::string& key) {
    return put_connection(port, secret, host, key, std::chrono::seconds(10));
}

} // namespace cv::console
