#pragma once

// The "corvantine-update" event: one compact JSON payload {"detail":{…},"phase":"…"} sent
// application-wide and dispatched in the main window's page.

#include "shell/app.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace cv::update {

// `detail` is a JSON object (null is sent as an empty one). Failures of the emission or of the
// script are ignored.
void update_event(App& app, std::string_view phase, nlohmann::json detail);

} // namespace cv::update
