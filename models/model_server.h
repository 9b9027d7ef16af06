#pragma once

#include "shell/app.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::models {

// Adopts a running Ollama or starts the bundle's own; stores OllamaChild and OllamaPlane, or
// prints the no-model-server line.
void plan_model_server(App& app);

// Where this machine's Ollama may be and how long to look for it.
struct ModelServerSearch {
    // Any of these existing means Ollama is installed.
    std::vector<std::string> installed_markers;
    // The default Ollama port, probed for a running server and first in the range of ports for
    // a server of the shell's own (skipped when Ollama is installed).
    std::uint16_t default_port = 11434;
    std::uint16_t last_port = 11483;
    // The directory that holds the bundle's "ollama": the shell's own; nothing when unknown.
    std::optional<std::string> bundle_dir;
    int installed_probes = 5;
    std::chrono::milliseconds probe_pause{500};
    std::chrono::milliseconds probe_limit{1500};
    std::chrono::milliseconds port_probe_limit{250};
};

// The search on this machine: its installation markers, the shell executable's directory.
ModelServerSearch model_server_search_for_this_machine();

void plan_model_server(App& app, const ModelServerSearch& search);

} // namespace cv::models
