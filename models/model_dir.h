#pragma once

// The private model directory of a model server the shell starts.

#include "shell/app.h"

#include <string>

namespace cv::models {

// "ollama-models" in the per-user data directory (in the temporary directory when there is
// none), created if missing and seeded from the bundle's "ollama-models" when it has no
// "manifests" yet. Gives its path.
std::string prepare_model_dir(App& app);

} // namespace cv::models
