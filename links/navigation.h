#pragma once

#include "platform/platform.h"
#include "shell/runtime.h"

namespace cv::links {

// The navigation hook: false cancels the navigation. The sign-in authorize page and every page
// the main window may not show leave for the default browser instead (reaped by a thread of
// `runtime`), but only when the user started the navigation in the window's own page; a script
// or a frame inside the page opens nothing. Links of the shell's own scheme never load.
bool allow_navigation(Runtime& runtime, const platform::Navigation& navigation);

} // namespace cv::links
