/*
 * Decides which Ollama the shell will use and records the decision. The search settings say where
 * an installation would be, and that answer sets both how patiently a running server is looked for
 * and which ports are tried for a new one. A running server is adopted; otherwise the bundle's own
 * is started on a free loopback port. Either way the result travels as a Plan into the OllamaPlane
 * and OllamaChild records.
 */
#include "models/model_server.h"

#include "config/built_in.h"
#include "models/model_dir.h"
#include "models/ollama_probe.h"
#include "support/loopback.h"
#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace cv::models {
namespace {

namespace fs = std::filesystem;

// The child is set together with embedded, when the shell started the server itself; an adopted
// server has neither.
struct Plan {
    std::string base_url;
    bool embedded = false;
    std::optional<Child> child;
};

// The error-code form of exists makes a path that cannot be examined count as absent instead of
// throwing.
bool is_installed(const ModelServerSearch& search) {
    std::error_code ec;
    for (const auto& marker : search.installed_markers) {
        if (fs::exists(marker, ec)) {
            return true;
        }
    }
    return false;
}

// With an installation the defaults allow five probes with four pauses of 500 ms between them,
// which gives a server that is still starting time to answer. Without one, a single probe decides.
std::optional<std::string> look_for_running(const ModelServerSearch& search, bool installed) {
    const int tries = installed ? search.installed_probes : 1;
    for (int i = 0; i < tries; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(search.probe_pause);
        }
        if (auto found = find_running_ollama_on(search.default_port, search.probe_limit)) {
            return found;
        }
    }
    return std::nullopt;
}

// A port is taken when either loopback family accepts a connection or when binding it on IPv4
// fails for whatever reason.
bool port_is_taken(std::uint16_t port, std::chrono::milliseconds limit) {
    using loopback::Family;
    if (loopback::connect(Family::v4, port, limit) || loopback::connect(Family::v6, port, limit) ||
        loopback::try_bind(Family::v4, port)) {
        return true;
    }
    // A machine without IPv6 still has room; only a port in use there counts against it.
    return loopback::try_bind(Family::v6, port) == std::errc::address_in_use;
}

std::optional<std::uint16_t> choose_server_port(const ModelServerSearch& search, bool installed) {
    // With the defaults the scan covers 11435 to 11483 when Ollama is installed and 11434 to 11483
    // otherwise. The counter is wider than a port, so the loop would still end with last_port at
    // 65535, where a 16-bit counter would wrap to 0.
    const unsigned first = search.default_port + (installed ? 1u : 0u);
    for (unsigned p = first; p <= search.last_port; ++p) {
        if (!port_is_taken(static_cast<std::uint16_t>(p), search.port_probe_limit)) {
            return static_cast<std::uint16_t>(p);
        }
    }
    return std::nullopt;
}

std::optional<std::string> server_executable(const ModelServerSearch& search) {
    if (!search.bundle_dir) {
        return std::nullopt;
    }
    const fs::path exe = fs::path(*search.bundle_dir) / "ollama";
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) {
        return std::nullopt;
    }
    return exe.string();
}

std::optional<Plan> start_own_server(App& app, const ModelServerSearch& search, bool installed) {
    const auto port = choose_server_port(search, installed);
    if (!port) {
        return std::nullopt;
    }
    // Checked before prepare_model_dir, so a bundle without the executable does not get a model
    // directory created and seeded for nothing.
    const auto exe = server_executable(search);
    if (!exe) {
        return std::nullopt;
    }
    const std::string models = prepare_model_dir(app);
    const std::string origins =
        std::string(built_in::app_scheme) + "://*,http://localhost:*,http://127.0.0.1:*";
    SpawnOptions options;
    options.program = *exe;
    options.args = {"serve"};
    // The server is told the same address that the returned Plan carries; the two must stay in
    // step.
    options.extra_env = {{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(*port)},
                         {"OLLAMA_MODELS", models},
                         {"OLLAMA_ORIGINS", origins}};
    options.discard_output = true;
    // Started from the main thread during setup: it goes when the shell goes.
    options.die_with_starter = true;
    auto child = spawn(options);
    if (!child) {
        return std::nullopt;
    }
    return Plan{"http://127.0.0.1:" + std::to_string(*port), true, std::move(*child)};
}

} // namespace

ModelServerSearch model_server_search_for_this_machine() {
    ModelServerSearch search;
    search.installed_markers = {"/Applications/Ollama.app", "/usr/local/bin/ollama",
                                "/opt/homebrew/bin/ollama"};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        search.installed_markers.push_back(std::string(home) + "/Applications/Ollama.app");
    }
    // If the link cannot be read, bundle_dir stays empty and server_executable gives nothing,
    // which leaves only adopting a running server.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.has_parent_path()) {
        search.bundle_dir = self.parent_path().string();
    }
    return search;
}

void plan_model_server(App& app, const ModelServerSearch& search) {
    const bool installed = is_installed(search);
    std::optional<Plan> plan;
    if (auto running = look_for_running(search, installed)) {
        // No child is recorded for an adopted server, so on_final_exit has nothing to kill and
        // that server outlives the shell.
        plan = Plan{*running, false, std::nullopt};
    } else {
        plan = start_own_server(app, search, installed);
    }
    if (!plan) {
        std::fputs("corvantine: no local model server — this bundle carries no Ollama and none is "
                   "running\n",
                   stderr);
        return;
    }
    app.state.get<OllamaPlane>().replace(OllamaPlaneValue{plan->base_url, plan->embedded});
    app.state.get<OllamaChild>().replace(std::move(plan->child));
}

void plan_model_server(App& app) {
    plan_model_server(app, model_server_search_for_this_machine());
}

} // namespace cv::models
