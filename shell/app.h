#pragma once

// The application handle: the shell's context object, shared by reference with every thread.

#include "config/config.h"
#include "platform/platform.h"
#include "shell/runtime.h"
#include "shell/state.h"

namespace cv {

struct App {
    platform::Platform& platform;
    const Config& config;
    StateRegistry& state;
    Runtime& runtime;

    platform::Window& main_window() const;
};

} // namespace cv
