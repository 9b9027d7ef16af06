#pragma once

// After an update: the new version counts as good once its console is ready and its first page
// has loaded; a version that was restored by a rollback tells its page so, at the same moment.

#include "shell/app.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace cv::update {

// Looks at the record beside the bundle of `executable`: when a trial of this version is open,
// or a rollback notice waits, starts a thread that waits for the console on `port` and the first
// page (until the trial's deadline, or `trial_limit` for a notice), then closes the trial and
// sends the notice as a "corvantine-update" "error" event. Nothing happens otherwise.
void watch_start(App& app, std::optional<std::uint16_t> port,
                 const std::optional<std::filesystem::path>& executable);

} // namespace cv::update
