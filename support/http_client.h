#pragma once

// A small blocking HTTPS client on libcurl: GET with headers, the answer's status, reason phrase,
// headers and body, or the body streamed chunk by chunk. Only https URLs are fetched, also
// after redirects.

#include "support/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    // The status line's reason phrase, or the standard phrase of the code when the server gave
    // none (HTTP/2 has none).
    std::string reason;
    Headers headers; // of the final answer, in the order received
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // "404 Not Found".
    std::string status_text() const;
};

struct ClientOptions {
    std::string user_agent;
    // A PEM file of certificate authorities trusted instead of the system's store.
    std::optional<std::string> ca_bundle;
    // A service that accepts and never answers must not hold the calling thread: the connection
    // (TLS included) has `connect_limit`, the whole exchange `total_limit`, and a transfer that
    // moves no byte for `stall_limit` ends.
    std::chrono::milliseconds connect_limit = std::chrono::seconds(10);
    std::chrono::milliseconds total_limit = std::chrono::minutes(30);
    std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
};

// Called once when the final answer's head has arrived; false stops before its body.
using HeadHandler = std::function<bool(const Response& head)>;
using ChunkHandler = std::function<void(std::string_view chunk)>;

// The scheme of an absolute URL, lower-case; the URL parser's reason when it is not one.
Result<std::string> url_scheme(const std::string& url);

class Client {
  public:
    explicit Client(ClientOptions options);

    // The whole answer, whatever its status. Errors are transport failures only.
    Result<Response> get(const std::string& url, const Headers& headers) const;

    // Streams the body to `on_chunk` as it arrives, unless `on_head` refuses it; the returned
    // response carries the head and no body.
    Result<Response> get_streamed(const std::string& url, const Headers& headers,
                                  const HeadHandler& on_head, const ChunkHandler& on_chunk) const;

  private:
    ClientOptions options_;
};

} // namespace cv::http
