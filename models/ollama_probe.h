#pragma once

// Looking for an Ollama that already runs on this machine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cv::models {

inline constexpr std::uint16_t default_ollama_port = 11434;

// The base URL ("http://127.0.0.1:11434" or "http://[::1]:11434" for the default port) of an
// Ollama on `port` that answers GET /api/version with status 200, trying the IPv4 loopback
// first, each connect, read and write limited to `limit`; nothing when none does.
std::optional<std::string> find_running_ollama_on(std::uint16_t port,
                                                  std::chrono::milliseconds limit);

} // namespace cv::models
