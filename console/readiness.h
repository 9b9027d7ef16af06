#pragma once

#include "shell/app.h"

#include <cstdint>
#include <optional>

namespace cv::console {

// Waits for the console to accept connections, then hands the page the local record and the
// held link scripts. Ends at once when there is no port.
void start_readiness_thread(App& app, std::optional<std::uint16_t> port);

} // namespace cv::console
