#pragma once

// An application handle over the headless platform, with the nine state records registered.

#include "config/config.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/state.h"

namespace cv::test {

struct TestApp {
    explicit TestApp(std::string node = "node", Config built = build_config())
        : config(std::move(built)) {
        register_state_records(state, NodePath{std::move(node)});
    }

    platform::HeadlessPlatform platform;
    Config config;
    StateRegistry state;
    Runtime runtime;
    App app{platform, config, state, runtime};

    std::vector<std::string> scripts() { return platform.main().scripts(); }
};

} // namespace cv::test
