/*
 * Looks the main window up by its configured label on every call.
 */
#include "console/page_script.h"

namespace cv::console {

void run_in_main_window(App& app, std::string script) {
    if (auto* window = app.platform.window(app.config.main_window.label)) {
        window->eval_script(std::move(script));
    }
}

} // namespace cv::console
