// Seam: the update installation flow comes with the self-update work.
#include "update/install_flow.h"

namespace cv::update {

void start_update_flow(App&) {}

} // namespace cv::update
