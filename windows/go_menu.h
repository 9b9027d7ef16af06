#pragma once

// The Go menu: four entries that bring the main window forward and tell the page where to go.

#include "shell/app.h"

namespace cv::windows {

// Adds the Go menu between View and Window of the platform's default menu bar and attaches its
// handler; gives the first error met.
Status install_go_menu(App& app);

} // namespace cv::windows
