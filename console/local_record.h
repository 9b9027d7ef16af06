#pragma once

// What the page learns about the console: the local record with the ready event, and the down
// event.

#include "shell/app.h"

#include <cstdint>

namespace cv::console {

enum class DownReason { stopped, gave_up };

// Sets window.__corvantineLocal to the local record and dispatches "corvantine-local-ready"
// with it: the console's port and secret, the model server and whether the shell can update
// itself.
void notify_local_ready(App& app, std::uint16_t port);

// Dispatches "corvantine-local-down" with the reason, and logs it.
void emit_local_down(App& app, DownReason reason);

} // namespace cv::console
