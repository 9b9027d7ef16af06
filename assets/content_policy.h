#pragma once

// The Content-Security-Policy of the app's pages. The page holds the console secret and reaches
// the shell's commands, so one injected script would own the user's machine: scripts come only
// from the app itself, and the page talks only to the services it is meant to.

#include "shell/app.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv::assets {

// The places the page connects to besides the app itself, known only once the shell has run
// its setup.
struct PolicySources {
    std::optional<std::uint16_t> console_port;
    std::optional<std::string> ollama_base_url;
};

// The policy for these sources and the built-in remote origins and sign-in host. A source that
// is not a plain http(s) origin is left out rather than let into the header.
std::string content_policy(const PolicySources& sources);

// The policy for the shell's current state.
std::string content_policy(App& app);

} // namespace cv::assets
