#pragma once

#include "shell/app.h"

namespace cv {

// The one-time setup step, on the main thread after the main window exists and before any
// event: starts the local services, attaches the link handler, titles the window, adds the
// Go menu, restores the geometry and starts the supervisor and readiness threads.
void run_setup(App& app);

// The final exit event: every task of the runtime is asked to stop, and no console or own model
// server outlives the shell.
void on_final_exit(App& app);

} // namespace cv
