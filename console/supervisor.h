#pragma once

#include "shell/app.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv::console {

// Watches the console process and restarts it with back-off.
void start_console_supervisor(App& app, std::string node, std::string console_root,
                              std::optional<std::string> ollama_url, std::uint16_t port);

} // namespace cv::console
