#include "shell/restart.h"

#include <mutex>

namespace cv {
namespace {
std::mutex restart_mutex;
std::optional<std::string> restart_target;
} // namespace

void request_restart(App& app, std::string executable) {
    {
        std::lock_guard lock(restart_mutex);
        restart_target = std::move(executable);
    }
    app.platform.quit();
}

std::optional<std::string> take_restart_request() {
    std::lock_guard lock(restart_mutex);
    return std::exchange(restart_target, std::nullopt);
}

} // namespace cv
