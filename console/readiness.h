#pragma once

#include "shell/app.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace cv::console {

// Waits for the console to accept connections, then hands the page the local record and the
// held link scripts. Ends at once when there is no port.
void start_readiness_thread(App& app, std::optional<std::uint16_t> port);

// The readiness thread's work: tries a connection every `retry` until one succeeds, then
// announces the console, and again on every later load of the main window's page while the
// console accepts connections.
void hand_off_when_ready(App& app, std::uint16_t port, std::chrono::milliseconds retry);

// Tries a connection to 127.0.0.1:port every `retry` until one succeeds; with `within`, gives
// up after that long and one last try. Whether a connection succeeded.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds retry,
                          std::optional<std::chrono::milliseconds> within = std::nullopt);

} // namespace cv::console
