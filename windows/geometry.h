#pragma once

#include "shell/app.h"

namespace cv::windows {

// Puts the main window back where it was left, then remembers every move and resize.
void restore_and_remember_geometry(App& app);

} // namespace cv::windows
