#pragma once

// Where C code calls back into the shell (GLib sources and signals, WebKit's scheme handlers) and
// where a thread of the shell begins, no exception may pass on: unwinding through C frames, or
// out of a thread's first function, ends the process.

#include "support/result.h"

#include <functional>
#include <string_view>

namespace cv {

// Runs `body`. A panic goes on to the panic hook, which ends the process; any other exception is
// logged with tag "error" and comes back as "internal_error: <where>: <what>", for the caller to
// answer with.
Status contained(std::string_view where, const std::function<void()>& body) noexcept;

} // namespace cv
