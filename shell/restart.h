#pragma once

#include "shell/app.h"

#include <optional>
#include <string>

namespace cv {

// Ends the event loop; once the exit handling has run, `executable` replaces this process.
void request_restart(App& app, std::string executable);

// The executable a restart was requested for, if any.
std::optional<std::string> take_restart_request();

} // namespace cv
