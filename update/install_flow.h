#pragma once

#include "shell/app.h"

namespace cv::update {

// Starts the update installation flow as a background task; its progress and its outcome reach
// the page only as update events.
void start_update_flow(App& app);

} // namespace cv::update
