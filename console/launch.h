#pragma once

// Starting the console: its port, its per-launch secret and the process itself.

#include "support/process.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv::console {

inline constexpr std::uint16_t first_console_port = 7878;
inline constexpr std::uint16_t last_console_port = 7927;

// The first free loopback port of 7878..7927; nothing (and one line on standard error) when all
// are taken.
std::optional<std::uint16_t> choose_console_port();

// The same choice over first..last: a port is free when nothing answers a connection there and
// a listening socket can be bound to it.
std::optional<std::uint16_t> choose_port_between(std::uint16_t first, std::uint16_t last);

// 64 lower-case hexadecimal characters.
std::string new_local_secret();

// The secret from 32 bytes of `random_source`, or from the keyed-hash fallback when that file
// cannot give them.
std::string new_local_secret_from(const std::string& random_source);

// Starts "<node> <console_root>/cli/drovik.mjs serve <port>" with the secret and a line feed on
// its standard input, then end of input; output discarded. Called from the main thread and the
// supervisor, which both live as long as the shell: the child is killed when its starter ends.
Result<Child> spawn_console_server(const std::string& node, const std::string& console_root,
                                   std::uint16_t port, const std::optional<std::string>& ollama_url,
                                   const std::string& secret);

} // namespace cv::console
