#pragma once

#include "platform/platform.h"

#include <functional>
#include <string>
#include <webkit2/webkit2.h>

namespace cv::platform::gtk {

struct SchemeHandlers {
    // Every bridge invocation, with the sending page's URL and window label filled in.
    CommandHandler on_command;
    // The label of the window that shows `view`, empty when it is not one of ours.
    std::function<std::string(WebKitWebView* view)> window_label;
    // The Content-Security-Policy of the app's pages.
    std::function<std::string()> content_policy;
};

// Registers the shell's asset scheme and the bridge's scheme with `context`, both secure,
// CORS-enabled and local (a page from elsewhere can reach neither).
void register_schemes(WebKitWebContext* context, SchemeHandlers* handlers);

} // namespace cv::platform::gtk
