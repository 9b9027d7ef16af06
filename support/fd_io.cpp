#include "support/fd_io.h"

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
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace cv
