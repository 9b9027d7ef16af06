#pragma once

// The page command dispatcher: the shell's own commands by exact name.

#include "platform/platform.h"
#include "shell/app.h"

namespace cv::commands {

// Decodes the arguments, runs the command's body and answers through `respond`: at once, or from
// a background task for commands that wait on a child process or on the user. Argument errors
// and names outside the table are answered before any body runs; an unknown name gets the
// command layer's "Command <name> not found".
void dispatch(App& app, platform::CommandRequest request, platform::Responder respond);

} // namespace cv::commands
