/*
 * Picks the console's port by trying a range in ascending order, first with a connection and then
 * with a bind. The port is not reserved for the caller.
 */
#include "console/launch.h"
#include "support/loopback.h"

#include <cstdio>

namespace cv::console {

std::optional<std::uint16_t> choose_port_between(std::uint16_t first, std::uint16_t last) {
    // The counter is wider than a port: with last at 65535, a 16-bit one would wrap to 0 and never
    // end.
    for (unsigned p = first; p <= last; ++p) {
        const auto port = static_cast<std::uint16_t>(p);
        if (loopback::connect(loopback::Family::v4, port)) {
            continue; // something already listens there
        }
        if (!loopback::try_bind(loopback::Family::v4, port)) {
            return port;
        }
    }
    std::fprintf(stderr,
                 "corvantine: drovik_no_free_port: nothing between %u and %u could be bound. "
                 "Opening without the local service.\n",
                 unsigned{first}, unsigned{last});
    return std::nullopt;
}

std::optional<std::uint16_t> choose_console_port() {
    return choose_port_between(first_console_port, last_console_port);
}

} // namespace cv::console
