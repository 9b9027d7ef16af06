#pragma once

// Starting the console: its port, its per-launch secret and the process itself.

#include "support/process.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv::console {

// The first free loopback port of 7878..7927; nothing (and one line on standard error) when all
// are taken.
std::optional<std::uint16_t> choose_console_port();

// 64 lower-case hexadecimal characters.
std::string new_local_secret();

Result<Child> spawn_console_server(const std::string& node, const std::string& console_root,
                                   std::uint16_t port, const std::optional<std::string>& ollama_url,
                                   const std::string& secret);

} // namespace cv::console
