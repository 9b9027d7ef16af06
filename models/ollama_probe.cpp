/*
 * Finds a running Ollama by asking each loopback address in turn for its version over a plain HTTP
 * request. The first family that answers with status 200 determines the base URL returned.
 */
#include "models/ollama_probe.h"

#include "support/loopback.h"
#include "support/text.h"

namespace cv::models {
namespace {

std::string host_text(loopback::Family family, std::uint16_t port) {
    const std::string address(loopback::address_text(family));
    // An IPv6 address needs brackets to keep its colons apart from the port's, as in [::1]:11434.
    const std::string host = family == loopback::Family::v6 ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

bool answers_version(loopback::Family family, std::uint16_t port, std::chrono::milliseconds limit) {
    auto connection = loopback::connect(family, port, limit);
    if (!connection) {
        return false;
    }
    (void)connection->set_time_limits(limit, limit);
    // Connection: close asks the server to hang up after answering, so read_to_end can finish
    // without waiting out its limit.
    const std::string request = "GET /api/version HTTP/1.1\r\nHost: " + host_text(family, port) +
                                "\r\nConnection: close\r\n\r\n";
    if (!connection->send_all(request)) {
        return false;
    }
    const std::string answer = text::to_valid_utf8(connection->read_to_end(limit));
    // Only the status line is judged; the version in the body is not looked at.
    return answer.size() >= 12 &&
           (answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200"));
}

} // namespace

std::optional<std::string> find_running_ollama_on(std::uint16_t port,
                                                  std::chrono::milliseconds limit) {
    for (const auto family : {loopback::Family::v4, loopback::Family::v6}) {
        if (answers_version(family, port, limit)) {
            return "http://" + host_text(family, port);
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_running_ollama() {
    return find_running_ollama_on(default_ollama_port, std::chrono::milliseconds(1500));
}

} // namespace cv::models
