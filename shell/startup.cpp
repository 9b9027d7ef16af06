#include "shell/startup.h"

namespace cv {

int run_shell() { return 0; }

} // namespace cv
