// Seam until the self-update flow is part of this build: an update link gets the answer the
// flow gives a build without a release public key.
#include "links/update_link.h"

#include <nlohmann/json.hpp>

namespace cv::links {

void start_update_from_link(App& app) {
    app.runtime.spawn([&app] {
        const std::string payload = nlohmann::json{
            {"detail",
             {{"reason", "updater_not_configured: this build has no release public "
                         "key; use the verified download page"}}},
            {"phase", "error"}}.dump();
        app.platform.emit("corvantine-update", payload);
        if (auto* window = app.platform.window(app.config.main_window.label)) {
            window->eval_script(
                "window.dispatchEvent(new CustomEvent('corvantine-update',{detail:" + payload +
                "}));");
        }
    });
}

} // namespace cv::links
