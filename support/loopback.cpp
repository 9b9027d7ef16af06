/*
 * Connects to the loopback address over IPv4 or IPv6 and tests whether a port there can be
 * listened on. connect gives the socket to a Connection, which owns the descriptor, sends and
 * reads through it and closes it at the end. Waits in poll run against a steady-clock deadline
 * worked out again after each interruption, so signals cannot stretch them. Connect errors travel
 * as errno values and become text only in connect.
 */
#include "support/loopback.h"

#include "support/fd_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace cv::loopback {
namespace {

struct SocketAddress {
    // Large enough and suitably aligned for either family; length tells the system calls how much
    // of it is in use.
    sockaddr_storage storage{};
    socklen_t length = 0;
};

SocketAddress loopback_address(Family family, std::uint16_t port) {
    SocketAddress out;
    if (family == Family::v4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        out.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        out.length = sizeof(sockaddr_in6);
    }
    return out;
}

int open_socket(Family family) {
    return ::socket(family == Family::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Waits for a non-blocking connect to finish within `limit`; gives the errno of the outcome.
int finish_connect(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd pfd{fd, POLLOUT, 0};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The floor of 0 matters once the deadline has passed: a negative timeout would make poll
        // wait without end.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // Writability only says that the attempt is over. SO_ERROR says how: 0 when connected, or
        // an errno such as ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            return errno;
        }
        return err;
    }
}

int connect_socket(int fd, const SocketAddress& address,
                   std::optional<std::chrono::milliseconds> limit) {
    const auto* sa = reinterpret_cast<const sockaddr*>(&address.storage);
    // Without a limit the socket stays blocking and the system's own connect timeout applies.
    if (!limit) {
        if (::connect(fd, sa, address.length) == 0) {
            return 0;
        }
        // An interrupted connect goes on in the background; wait for its outcome.
        return errno == EINTR ? finish_connect(fd, std::chrono::hours(24)) : errno;
    }
    // connect has no timeout argument, so the socket is made non-blocking for the attempt and poll
    // does the waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int err = 0;
    if (::connect(fd, sa, address.length) != 0) {
        err = errno == EINPROGRESS || errno == EINTR ? finish_connect(fd, *limit) : errno;
    }
    // Blocking mode has to come back, because send_all relies on it: a full send buffer would
    // otherwise fail at once with EAGAIN instead of waiting.
    if (err == 0 && ::fcntl(fd, F_SETFL, flags) != 0) {
        err = errno;
    }
    return err;
}

// 1500 ms becomes 1 s and 500000 µs. A zero duration gives a zero timeval, which the socket
// options take as no limit.
timeval to_timeval(std::chrono::milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    return tv;
}

} // namespace

std::string_view address_text(Family family) {
    return family == Family::v4 ? "127.0.0.1" : "::1";
}

// The source is left with -1, which its destructor skips, so exactly one object closes the
// descriptor.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_limit_(other.read_limit_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check, assigning a connection to itself would close its own socket.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        read_limit_ = other.read_limit_;
    }
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Status Connection::set_time_limits(std::chrono::milliseconds read,
                                   std::chrono::milliseconds write) {
    const timeval r = to_timeval(read);
    const timeval w = to_timeval(write);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) {
        return fail(errno_text(errno));
    }
    // Kept because poll ignores SO_RCVTIMEO and read_to_end has to apply the limit itself. It is
    // stored only after both options were accepted.
    read_limit_ = read;
    return {};
}

// A send that reaches the write limit fails with EAGAIN, which write_fully reports as an error;
// part of the data may already have gone out.
Status Connection::send_all(std::string_view data) {
    // MSG_NOSIGNAL: a peer that has gone away is an error here, not a SIGPIPE.
    return write_fully(data, [fd = fd_](const char* bytes, std::size_t size) {
        return ::send(fd, bytes, size, MSG_NOSIGNAL);
    });
}

// Returns what has arrived when the peer closes, a wait runs out or an error occurs, and the
// caller cannot tell these apart. With a total of 5000 ms and a read limit of 2000 ms, a silent
// peer ends it after 2000 ms, while a peer that keeps sending is cut off at about 5000 ms.
std::string Connection::read_to_end(std::chrono::milliseconds total) {
    const auto deadline = std::chrono::steady_clock::now() + total;
    std::string out;
    char buffer[8192];
    while (true) {
        // Each wait ends at the read limit too, as a blocking read would.
        const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   read_limit_.value_or(total));
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return out;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return out;
        }
    }
}

Result<Connection> connect(Family family, std::uint16_t port,
                           std::optional<std::chrono::milliseconds> limit) {
    const int fd = open_socket(family);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    // Takes ownership before the attempt, so the failure return below closes the socket as well.
    Connection connection(fd);
    if (const int err = connect_socket(fd, loopback_address(family, port), limit); err != 0) {
        return fail(errno_text(err));
    }
    return connection;
}

// A default error_code means the port is free. listen belongs to the test because, with address
// reuse on, bind can succeed on Linux where listen then fails.
std::error_code try_bind(Family family, std::uint16_t port) {
    const int fd = open_socket(family);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    // The same reuse rule as the servers that will take the port (Node.js, Go), so a port with
    // connections lingering in TIME_WAIT still counts as free.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const SocketAddress address = loopback_address(family, port);
    std::error_code result;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        ::listen(fd, 1) != 0) {
        // errno is saved before the close, which could overwrite it.
        result = {errno, std::generic_category()};
    }
    ::close(fd);
    return result;
}

} // namespace cv::loopback
