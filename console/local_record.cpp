/*
 * Builds the JavaScript that tells the main window's page about the local service and hands it to
 * run_in_main_window. The ready path reads the model server and the secret from shared app state
 * at the moment of the call, so each announcement carries their current values. The down path
 * carries just a reason word, which also goes to the log.
 */
#include "console/local_record.h"

#include "config/config.h"
#include "console/page_script.h"
#include "shell/log.h"

#include <nlohmann/json.hpp>

namespace cv::console {
namespace {

// Compact, members in name order (nlohmann::json keeps object members sorted by name).
std::string local_record(std::uint16_t port, const std::optional<OllamaPlaneValue>& ollama,
                         const std::optional<std::string>& secret) {
    // Members without a value stay present as null, for example
    // {"native_updater":false,"ollama":null,"port":7878,"ready":true,"secret":null}, so the page
    // finds the same names each time.
    nlohmann::json record = {
        {"native_updater", !release_key().empty()},
        {"ollama", nullptr},
        {"port", port},
        {"ready", true},
        {"secret", nullptr},
    };
    if (ollama) {
        record["ollama"] = {
            {"adopted", !ollama->embedded},
            {"baseUrl", ollama->base_url},
            {"embedded", ollama->embedded},
        };
    }
    if (secret) {
        record["secret"] = *secret;
    }
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view reason_text(DownReason reason) {
    return reason == DownReason::stopped ? "stopped" : "gave_up";
}

} // namespace

void notify_local_ready(App& app, std::uint16_t port) {
    const auto ollama = app.state.get<OllamaPlane>().read();
    const auto secret = app.state.get<ConsoleSecret>().read();
    const std::string record = local_record(port, ollama, secret);
    // The global is set before the event fires, so a listener that reads it finds the new record.
    run_in_main_window(app, "window.__corvantineLocal = " + record +
                                "; window.dispatchEvent(new "
                                "CustomEvent('corvantine-local-ready',{detail:" +
                                record + "}));");
}

void emit_local_down(App& app, DownReason reason) {
    const std::string_view text = reason_text(reason);
    append_log("sidecar", "local service " + std::string(text));
    // The reason is one of two fixed words, so it needs no escaping inside the quotes.
    run_in_main_window(app, "window.dispatchEvent(new CustomEvent('corvantine-local-down',{detail:{"
                            "reason:'" +
                                std::string(text) + "'}}));");
}

} // namespace cv::console
