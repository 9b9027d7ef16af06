#pragma once

// Window geometry memory: the main window's outer frame is saved to "window.json" shortly after
// it stops moving, and put back at the next launch, fitted onto the monitors present then.

#include "platform/platform.h"
#include "shell/app.h"

#include <chrono>
#include <vector>

namespace cv::windows {

using Rect = platform::Rect;

// How long the window must stay still before its geometry is saved.
inline constexpr std::chrono::milliseconds geometry_quiet_period{800};

// Fits a remembered rectangle onto the monitors: at least the minimum size for `scale`; kept in
// place, limited to its monitor's size, when at least 40 per cent of it lies on one monitor;
// otherwise centred on the first monitor.
Rect clamp_rect(Rect remembered, const std::vector<Rect>& monitors, double scale);

// Puts the main window back where it was left, then remembers every move and resize.
void restore_and_remember_geometry(App& app,
                                   std::chrono::milliseconds quiet_period = geometry_quiet_period);

} // namespace cv::windows
