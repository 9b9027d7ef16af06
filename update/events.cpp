#include "update/events.h"

namespace cv::update {

void update_event(App& app, std::string_view phase, nlohmann::json detail) {
    // nlohmann's objects keep their members in name order, which the page's payload needs.
    if (detail.is_null()) {
        detail = nlohmann::json::object();
    }
    const nlohmann::json payload = {{"detail", std::move(detail)}, {"phase", phase}};
    const auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    app.platform.emit("corvantine-update", text);
    if (auto* window = app.platform.window(app.config.main_window.label)) {
        window->eval_script(
            "window.dispatchEvent(new CustomEvent('corvantine-update',{detail:" + text + "}));");
    }
}

} // namespace cv::update
