#pragma once

// The page command dispatcher: the shell's own commands by exact name.

#include "platform/platform.h"
#include "shell/app.h"

namespace cv::commands {

// True when `name` is one of the shell's own commands.
bool is_shell_command(std::string_view name);

// Decodes the arguments, runs the command's body and answers through `respond` (at once, or
// later for commands that wait on the user). Names outside the table are answered with the
// command layer's "Command <name> not found".
void dispatch(App& app, platform::CommandRequest request, platform::Responder respond);

} // namespace cv::commands
