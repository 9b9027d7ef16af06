#include "commands/client_errors.h"

#include "shell/log.h"

namespace cv::commands {

namespace {
// A page stuck in an error loop must not push the rest of the log out.
constexpr std::uint64_t logged_per_launch = 200;
} // namespace

void log_client_error(std::string_view kind, std::string_view message) {
    if (COUNT.fetch_add(1) < logged_per_launch) {
        append_log(kind == "unhandledrejection" ? "unhandledrejection" : "error", message);
    }
}

} // namespace cv::commands
