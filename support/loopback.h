#pragma once

// Loopback TCP sockets: connect with or without a time limit, read and write time limits, and a
// bind test for choosing a free port.

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace cv::loopback {

enum class Family { v4, v6 }; // 127.0.0.1 or ::1

// "127.0.0.1" or "::1".
std::string_view address_text(Family family);

// A connected TCP socket; closed when dropped. Move-only.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Limits each later read and each later write to `limit`.
    Status set_time_limits(std::chrono::milliseconds read, std::chrono::milliseconds write);
    // Sends all of `data`; the error is the system's error text.
    Status send_all(std::string_view data);
    // Reads until the peer closes, a read time limit ends, a read fails or `total` has passed,
    // so that a peer that trickles bytes cannot hold the caller; gives what arrived.
    std::string read_to_end(std::chrono::milliseconds total);

  private:
    int fd_ = -1;
    std::optional<std::chrono::milliseconds> read_limit_;
};

// Opens a connection to the loopback address on `port`. Without a limit the connect blocks as
// long as the system lets it. The error is the system's error text ("Connection refused").
Result<Connection> connect(Family family, std::uint16_t port,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Binds a listening socket to the loopback address on `port` and closes it again at once.
// Gives the error of the bind or listen, or no error when the port could be taken.
std::error_code try_bind(Family family, std::uint16_t port);

} // namespace cv::loopback
