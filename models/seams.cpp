// Seam: the model server plan is not wired in yet; the shell runs without a model server.
#include "models/model_server.h"

namespace cv::models {

void plan_model_server(App&) {}

} // namespace cv::models
