#pragma once

#include "shell/app.h"

namespace cv::windows {

// Adds the Go menu between View and Window and attaches its handler.
Status install_go_menu(App& app);

} // namespace cv::windows
