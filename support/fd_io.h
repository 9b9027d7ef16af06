#pragma once

// Writing a whole buffer through a call that may write less than asked or be interrupted, and
// reading a whole input through a call that may read less than asked or fail.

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

// Bytes read into the buffer (0 at the end of the input), or the reader's error text.
using ReadSome = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads through `read_some` until the end of the input, into one buffer sized from the length
// the sender announced (0 when it announced none), so that a large input is held once and never
// regrown. A failed read is an error, never the end: a truncated input must not pass as whole.
Result<std::string> read_to_end(std::size_t announced, const ReadSome& read_some);

} // namespace cv
