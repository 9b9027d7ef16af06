#pragma once

#include "config/config.h"
#include "platform/platform.h"

#include <memory>
#include <string>
#include <vector>

namespace cv::platform {

// The GTK 3 / WebKitGTK platform. `services` are the platform services the shell registered, in
// order ("deep-link", "notification", "dialog", "oauth-in-browser", "updater"); `argv` goes to
// GApplication only, which turns link arguments into open-URL events.
std::unique_ptr<Platform> make_gtk_platform(const std::vector<std::string>& services, int argc,
                                            char** argv);

} // namespace cv::platform
