#include "shell/app.h"

namespace cv {

platform::Window& App::main_window() const {
    auto* window = platform.window(config.main_window.label);
    if (window == nullptr) {
        panic("the main window is declared in the application configuration and must exist "
              "once setup runs");
    }
    return *window;
}

} // namespace cv
