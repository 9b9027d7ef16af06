#pragma once

#include "shell/app.h"

namespace cv::models {

// Adopts a running Ollama or starts the bundle's own; stores OllamaChild and OllamaPlane, or
// prints the no-model-server line.
void plan_model_server(App& app);

} // namespace cv::models
