#pragma once

// A small loopback TCP server on a thread of its own, for tests of the shell's clients: it
// answers every connection with fixed bytes, closes it without a word, keeps it open without
// answering, or trickles its answer a byte at a time, never ending. It records what each client
// sent.

#include "support/loopback.h"

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cv::testing {

// A socket bound to the loopback address (port 0: one the system picks), listening or not;
// -1 when it cannot be bound.
inline int try_bind_socket(loopback::Family family, std::uint16_t port, bool listening) {
    const bool v4 = family == loopback::Family::v4;
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    sockaddr_in6 in6{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = in6addr_loopback;
    const auto* sa =
        v4 ? reinterpret_cast<const sockaddr*>(&in) : reinterpret_cast<const sockaddr*>(&in6);
    // Listeners reuse the address as servers do; a socket that only binds holds its port fast.
    const int reuse = listening ? 1 : 0;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    if (fd < 0 || ::bind(fd, sa, v4 ? sizeof in : sizeof in6) != 0 ||
        (listening && ::listen(fd, 16) != 0)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

inline int bind_socket(loopback::Family family, std::uint16_t port, bool listening) {
    const int fd = try_bind_socket(family, port, listening);
    if (fd < 0) {
        throw std::runtime_error("cannot bind the test socket");
    }
    return fd;
}

inline std::uint16_t bound_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// The first of `n` consecutive ports that are wholly free on both loopback addresses just now
// (nothing bound, nothing lingering), picked at random so that tests do not meet each other's
// closed connections.
inline std::uint16_t free_port_block(int n) {
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> base_of(20000, 60000);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int base = base_of(pick);
        bool all_free = true;
        for (int k = 0; k < n && all_free; ++k) {
            for (const auto family : {loopback::Family::v4, loopback::Family::v6}) {
                const int fd = try_bind_socket(family, static_cast<std::uint16_t>(base + k), false);
                all_free = all_free && fd >= 0;
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
        if (all_free) {
            return static_cast<std::uint16_t>(base);
        }
    }
    throw std::runtime_error("no free block of ports");
}

class LoopbackServer {
  public:
    enum class Mode { answer, close_at_once, stay_silent, trickle };

    LoopbackServer(loopback::Family family, std::string answer, Mode mode = Mode::answer,
                   std::uint16_t port = 0)
        : answer_(std::move(answer)), mode_(mode), fd_(bind_socket(family, port, true)) {
        if (::pipe(stop_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : held_) {
            ::close(fd);
        }
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return bound_port(fd_); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Reads one request: its head and as many body bytes as Content-Length announces.
    bool read_request(int client, std::string& request) {
        char buffer[4096];
        while (true) {
            const auto head_end = request.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                const auto at = request.find("Content-Length: ");
                if (at != std::string::npos && at < head_end) {
                    length = std::stoul(request.substr(at + 16));
                }
                if (request.size() >= head_end + 4 + length) {
                    return true;
                }
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) {
                return false;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // One byte of the answer every 50 ms, round and round, until the server stops.
    void trickle(int client) {
        for (std::size_t i = 0;; ++i) {
            const char byte = answer_[i % answer_.size()];
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            pollfd stop{stop_[0], POLLIN, 0};
            if (::poll(&stop, 1, 50) != 0) {
                return;
            }
        }
    }

    void serve() {
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (mode_ == Mode::close_at_once) {
                ::close(client);
                continue;
            }
            std::string request;
            const bool whole = read_request(client, request);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (mode_ == Mode::stay_silent) {
                held_.push_back(client);
                continue;
            }
            if (mode_ == Mode::trickle) {
                trickle(client);
                ::close(client);
                continue;
            }
            if (whole) {
                [[maybe_unused]] auto n =
                    ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    std::string answer_;
    Mode mode_;
    int fd_;
    int stop_[2] = {-1, -1};
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace cv::testing
