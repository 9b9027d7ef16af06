#include "commands/dispatcher.h"

namespace cv::commands {

// Seam: the command table is filled in with the command bodies.
bool is_shell_command(std::string_view) { return false; }

void dispatch(App&, platform::CommandRequest request, platform::Responder respond) {
    respond(fail("Command " + request.name + " not found"));
}

} // namespace cv::commands
