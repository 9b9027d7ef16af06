#pragma once

#include "platform/platform.h"
#include "shell/app.h"

namespace cv {

// Every invocation from a page: the access decision first, then the shell's dispatcher or the
// platform's own services.
void handle_invocation(App& app, platform::CommandRequest request, platform::Responder respond);

} // namespace cv
