/*
 * Loops over read and write callbacks supplied by the caller, keeping track of how much is done
 * after each partial step.
 */
#include "support/fd_io.h"

#include <algorithm>
#include <cerrno>

namespace cv {

Status write_fully(std::string_view data,
                   const std::function<ssize_t(const char* data, std::size_t size)>& write_some) {
    while (!data.empty()) {
        const ssize_t n = write_some(data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        // A short write leaves the rest for the next round: 4 of 10 bytes taken leaves 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_to_end(std::size_t announced, const ReadSome& read_some) {
    constexpr std::size_t unannounced = 16384;
    constexpr std::size_t largest_reservation = std::size_t{1} << 30;
    // The announced length is only the sender's claim, so at most 1 GiB is reserved up front; a
    // longer input continues through the appends below.
    std::string body(announced == 0 ? unannounced : std::min(announced, largest_reservation), '\0');
    std::size_t used = 0;
    while (true) {
        if (used == body.size()) {
            // Full: look for more before growing, so an exact announcement costs nothing extra.
            char more[unannounced];
            const auto n = read_some(more, sizeof more);
            if (!n) {
                return fail(n.error());
            }
            if (*n == 0) {
                break;
            }
            body.append(more, *n);
            used = body.size();
            continue;
        }
        const auto n = read_some(body.data() + used, body.size() - used);
        if (!n) {
            return fail(n.error());
        }
        if (*n == 0) {
            break;
        }
        used += *n;
    }
    // Drops the zero filling beyond the bytes actually read.
    body.resize(used);
    return body;
}

} // namespace cv
