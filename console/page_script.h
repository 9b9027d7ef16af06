#pragma once

// Page scripts: short JavaScript texts run in the main window's web view, fire-and-forget.

#include "shell/app.h"

#include <string>

namespace cv::console {

// Runs `script` in the main window; nothing happens when that window does not exist.
void run_in_main_window(App& app, std::string script);

} // namespace cv::console
