#pragma once

// Restarting into a replaced bundle: the request ends the event loop as a normal quit does, so
// the exit handling runs; the process entry then starts the recorded executable in place of
// this process.

#include "shell/app.h"

#include <optional>
#include <string>

namespace cv {

// Records `executable` as the program to start after the event loop and asks the application
// to quit.
void request_restart(App& app, std::string executable);

// The executable recorded by request_restart, once; nothing when no restart was asked for.
std::optional<std::string> take_restart_request();

} // namespace cv
