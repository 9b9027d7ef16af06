#pragma once

// Page errors reported through `log_client_error`: the first 200 of a launch reach the log.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace cv::commands {

// Calls of log_client_error in this process; never reset.
inline std::atomic<std::uint64_t> COUNT{0};

// Logs `message` under "unhandledrejection" when `kind` is exactly that, else under "error",
// while fewer than 200 calls came before this one.
void log_client_error(std::string_view kind, std::string_view message);

} // namespace cv::commands
