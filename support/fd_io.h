#pragma once

// Writing a whole buffer through a call that may write less than asked or be interrupted.

#include "support/result.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace cv {

// The system's text for an errno value.
inline std::string errno_text(int err) {
    return std::strerror(err);
}

// Calls `write_some(data, size)` (a write(2)- or send(2)-like call) until all of `data` is
// written, retrying on EINTR; the first other failure gives the system's text.
Status write_fully(std::string_view data,
                   const std::function<ssize_t(const char* data, std::size_t size)>& write_some);

} // namespace cv
