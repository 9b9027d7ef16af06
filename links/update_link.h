#pragma once

#include "shell/app.h"

namespace cv::links {

// Starts the update install flow for an update link, as a task on the runtime. Its steps and a
// failure reach the page only as "corvantine-update" events.
void start_update_from_link(App& app);

} // namespace cv::links
