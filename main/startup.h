#pragma once

#include "platform/platform.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv {

// Builds the platform with the services the shell registers, in their order:
// "deep-link", "notification", "dialog", "oauth-in-browser" and, only when the build has a
// release public key, "updater".
using PlatformFactory =
    std::function<std::unique_ptr<platform::Platform>(const std::vector<std::string>& services)>;

// Process entry: panic hook, Node.js discovery, services, state records, command handler and
// setup, configuration on its own thread, then the event loop. Returns the exit status.
int run_shell(const PlatformFactory& make_platform);

} // namespace cv
