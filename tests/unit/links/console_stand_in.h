/*
 * Runs an accept loop on a thread of its own, so a test can make blocking calls to the port and
 * look at the requests afterwards. Connections are served one at a time, and a mutex guards the
 * list of requests, which both threads use. An object must outlive the calls made to it, since its
 * destructor ends the loop and closes the port.
 */
#pragma once

// A little HTTP/1.1 server on a loopback port standing in for the console: it records each
// request, answers 200 when the request carries its secret and 401 when it does not, and closes
// the connection after answering.

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cv::testing {

class ConsoleStandIn {
  public:
    struct Request {
        std::string head; // request line and headers, up to the blank line
        std::string body;
    };

    explicit ConsoleStandIn(std::string secret) : secret_(std::move(secret)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        // The port stays 0, which lets the system pick a free one; getsockname then reads back the
        // choice.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("the console stand-in cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ConsoleStandIn() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown wakes the blocked accept4, which then fails and ends serve(). Closing comes
        // after the join so that the thread never uses a closed descriptor.
        thread_.join();
        ::close(listener_);
    }
    ConsoleStandIn(const ConsoleStandIn&) = delete;
    ConsoleStandIn& operator=(const ConsoleStandIn&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (true) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // A client that stops sending holds up the loop for at most 5 s per read; what arrived
            // until then is still recorded.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            Request request = read_request(fd);
            const bool allowed = request.head.starts_with("PUT /api/app/connection HTTP/1.1\r\n") &&
                                 request.head.find("\r\nx-drovik-local-secret: " + secret_ +
                                                   "\r\n") != std::string::npos;
            const std::string answer =
                std::string(allowed ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized") +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in the list.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    static Request read_request(int fd) {
        std::string data;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        while (head_end == std::string::npos || data.size() < head_end + 4 + wanted) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            data.append(buf, static_cast<std::size_t>(n));
            if (head_end == std::string::npos &&
                (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                const auto at = data.find("\r\nContent-Length: ");
                // 18 is the length of the searched text, line break included. A missing header
                // gives npos, which is not below head_end, so no body is expected.
                wanted = at < head_end ? std::stoul(data.substr(at + 18)) : 0;
            }
        }
        if (head_end == std::string::npos) {
            return {data, ""};
        }
        // The + 2 keeps the line break of the last header, so a search for a whole header line
        // also finds the last one; + 4 skips the blank line.
        return {data.substr(0, head_end + 2), data.substr(head_end + 4)};
    }

    std::string secret_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace cv::testing
