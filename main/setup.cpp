/*
 * Brings up the local services and the window's extras once, and takes the services down at exit.
 * Setup gathers a port, the model server's address and the Node path, then starts the console from
 * them. The child, secret and port go into the app's state records, and the exit path takes the
 * children back out of those records. The supervisor, readiness and update calls come last, once
 * the records are filled.
 */
#include "main/setup.h"

#include "commands/download.h"
#include "console/launch.h"
#include "console/readiness.h"
#include "console/supervisor.h"
#include "links/deep_links.h"
#include "models/model_server.h"
#include "shell/data_root.h"
#include "shell/log.h"
#include "update/rollback.h"
#include "update/started.h"
#include "windows/geometry.h"
#include "windows/go_menu.h"

#include <cstdio>

namespace cv {

void run_setup(App& app) {
    platform::Window& window = app.main_window();
    const std::string root = drovik_root(app);
    const auto port = console::choose_console_port();
    models::plan_model_server(app);

    // Read only after plan_model_server, which fills this record; without a plane the console is
    // started with no model server address.
    const auto plane = app.state.get<OllamaPlane>().read();
    const std::optional<std::string> ollama_url =
        plane ? std::optional<std::string>(plane->base_url) : std::nullopt;
    const std::string& node = app.state.get<NodePath>().value;

    const std::string secret = console::new_local_secret();
    keep_out_of_log(secret);
    std::optional<Child> child;
    if (port && !node.empty()) {
        if (auto started = console::spawn_console_server(node, root, *port, ollama_url, secret)) {
            child = std::move(*started);
        }
    }
    if (!child) {
        std::fprintf(stderr, "corvantine: drovik_console_unrunnable: no local service this launch "
                             "(Node missing, no free port, or Node could not start the bundled "
                             "console)\n");
    }
    // Taken before the move below: a moved-from optional still reports a value, so child could no
    // longer tell whether the console started.
    const bool started = child.has_value();
    app.state.get<ConsoleChild>().replace(std::move(child));
    if (started) {
        app.state.get<ConsoleSecret>().replace(secret);
        app.state.get<ConsolePort>().replace(*port);
    }

    app.platform.on_open_urls(links::deep_link_handler(app));
    window.on_page_replaced(commands::end_page_saves);

    // A title the window system refuses is not worth stopping for.
    (void)window.set_title("Corvantine · " + build_label(root));

    if (auto menu = windows::install_go_menu(app); !menu) {
        append_log("menu", "could not add the Go menu: " + menu.error());
    }
    windows::restore_and_remember_geometry(app);

    if (started) {
        console::start_console_supervisor(app, node, root, ollama_url, *port);
    }
    // A port can be chosen although nothing started, as when Node is missing, so the port is
    // passed on only with a running console.
    console::start_readiness_thread(app, started ? port : std::nullopt);
    update::watch_start(app, started ? port : std::nullopt, update::running_executable());
}

void on_final_exit(App& app) {
    // First, so that a supervisor that restarts the console meanwhile kills its new one itself.
    app.runtime.request_stop();
    auto kill_child = [](std::optional<Child>& slot) {
        // The exchange empties the slot under its lock, so a child is taken out once and a later
        // pass finds nothing to kill.
        if (auto child = std::exchange(slot, std::nullopt)) {
            // Not waited for: the shell is on its way out.
            (void)child->kill();
            child->close_stdin();
        }
    };
    app.state.get<ConsoleChild>().with_lock(kill_child);
    app.state.get<OllamaChild>().with_lock(kill_child);
    commands::end_page_saves();
}

} // namespace cv
