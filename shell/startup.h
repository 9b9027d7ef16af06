#pragma once

namespace cv {

// Process entry: panic hook, Node.js discovery, services, state, configuration, event loop.
int run_shell();

} // namespace cv
