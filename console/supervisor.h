#pragma once

#include "shell/app.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace cv::console {

// Watches the console process and restarts it with back-off.
void start_console_supervisor(App& app, std::string node, std::string console_root,
                              std::optional<std::string> ollama_url, std::uint16_t port);

// What the supervisor needs to start the console again.
struct ConsoleLaunch {
    std::string node;
    std::string console_root;
    std::optional<std::string> ollama_url;
    std::uint16_t port = 0;
};

// The supervisor's clock.
struct SupervisorTimings {
    std::chrono::milliseconds poll{2000};
    // The pause before the first and before the second restart.
    std::array<std::chrono::milliseconds, 2> backoff{std::chrono::milliseconds(1500),
                                                     std::chrono::milliseconds(8000)};
    // How long a restarted console has to start listening, and how often it is tried.
    std::chrono::milliseconds port_wait{20000};
    std::chrono::milliseconds port_retry{200};
    // A console running this long since it came back earns a fresh budget of restarts.
    std::chrono::milliseconds stable{120000};
};

// The supervisor thread's work: polls the console, reports "stopped", restarts it on the same
// port with the same secret at most twice, reports "gave_up" after that; returns once `stop` is
// requested (the shell is shutting down).
void watch_sidecar(App& app, const ConsoleLaunch& launch, std::stop_token stop,
                   const SupervisorTimings& timings = {});

} // namespace cv::console
