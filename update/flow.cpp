/*
 * Runs one self-update from the guards to the restart request. install_available_update takes its
 * steps in a fixed order and returns the first failure as a text whose leading code names the
 * stage. start_install_task runs it in the background, turns that failure into a log entry and the
 * error event, and uses one process-wide flag to keep a second run from starting. A new version
 * goes on trial after its bundle is in place and before the restart is asked for.
 */
#include "update/flow.h"

#include "config/built_in.h"
#include "config/config.h"
#include "shell/install_id.h"
#include "shell/log.h"
#include "shell/restart.h"
#include "support/http_client.h"
#include "support/minisign.h"
#include "support/text.h"
#include "update/download.h"
#include "update/events.h"
#include "update/install.h"
#include "update/release_check.h"
#include "update/rollback.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace cv::update {

namespace {

using nlohmann::json;

std::atomic<bool> task_running{false};

std::string not_in_applications(const App& app) {
    return "not_in_applications: " + app.config.product_name +
           " is running from outside your Applications folder, so it cannot update itself. Move "
           "it into Applications, open it from there, and update again.";
}

// Plain, case-sensitive substring tests, so a copy under the user's own Applications folder
// passes, and a copy the system moved to a translocation path does not.
Status location_guard(const App& app, const std::optional<std::filesystem::path>& executable) {
    if (!executable) {
        return {};
    }
    const auto path = text::to_valid_utf8(executable->string());
    if (path.find("/AppTranslocation/") != std::string::npos ||
        path.find("/Applications/") == std::string::npos) {
        return fail(not_in_applications(app));
    }
    return {};
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json();
}

// Compares before adding, since unsigned addition would wrap: with b = 10 and a = max - 5, a is
// above max - 10 and the result stays at max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Opens the new version's trial and leaves the watchdog behind, when the previous bundle was
// kept; without it there is nothing to roll back to.
void begin_trial_of(App& app, const std::filesystem::path& executable, const Release& release,
                    std::chrono::milliseconds limit) {
    const auto place = BundlePlace::of(executable);
    std::error_code ec;
    // An error while looking counts as not there. The executable inside is tested, not just the
    // folder, so a previous bundle without it opens no trial.
    if (!std::filesystem::exists(place.previous / executable.filename(), ec)) {
        return;
    }
    // The deadline is the present time plus the limit. The watchdog starts only once the trial has
    // been opened, and a failure of either is logged while the installed version stays.
    if (auto opened =
            begin_trial(place, release.version, app.config.version, now_ms() + limit.count());
        !opened) {
        append_log("update", opened.error());
        return;
    }
    if (auto watching = start_watchdog(place, ::getpid()); !watching) {
        append_log("update", watching.error());
    }
}

} // namespace

UpdateSettings UpdateSettings::from_build() {
    UpdateSettings settings{std::string(release_key()), std::nullopt, std::nullopt};
    if (!built_in::release_ca_bundle.empty()) {
        settings.ca_bundle = std::string(built_in::release_ca_bundle);
    }
    settings.executable = running_executable();
    return settings;
}

Status install_available_update(App& app, const UpdateSettings& settings,
                                const std::stop_token& stop) {
    // This guard and the next come before the first event, so a build without a key or a misplaced
    // copy gets its reason without a "checking" event.
    const auto key_text = text::trim(settings.public_key);
    if (key_text.empty()) {
        return fail(std::string(updater_not_configured));
    }
    if (auto located = location_guard(app, settings.executable); !located) {
        return located;
    }
    update_event(app, "checking", json::object());

    // Decoded before any request is made, so an unusable key costs no download.
    const auto key = minisign::decode_public_key(key_text);
    if (!key) {
        return fail("updater_unavailable: " + key.error());
    }
    const auto target = build_target();
    if (!target) {
        return fail("update_check_failed: " + target.error());
    }
    const http::Client client({.user_agent = "corvantine-updater/" + app.config.version,
                               .ca_bundle = settings.ca_bundle,
                               .stop = stop});
    CheckRequest request{app.config.release_endpoints,
                         app.config.version,
                         target->first,
                         target->second,
                         {{"Accept", "application/json"}}};
    if (auto id = read_install_id()) {
        request.headers.emplace_back("x-corvantine-install", std::move(*id));
    }
    // Versions the record lists as rolled back are passed on as ones not to offer again; without a
    // record nothing is skipped.
    if (settings.executable) {
        if (auto record = read_record(BundlePlace::of(*settings.executable).record)) {
            request.skip = std::move(record->rolled_back);
        }
    }
    const auto release = check_release(client, request);
    if (!release) {
        return fail("update_check_failed: " + release.error());
    }
    if (!*release) {
        return fail(std::string(already_current));
    }
    const Release& r = **release;
    update_event(app, "available", {{"notes", text_or_null(r.notes)}, {"version", r.version}});

    std::uint64_t downloaded = 0;
    const auto package =
        download_package(client, r, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            downloaded = saturating_add(downloaded, chunk);
            update_event(app, "downloading",
                         {{"downloaded", downloaded}, {"total", total ? json(*total) : json()}});
        });
    if (!package) {
        return fail("update_install_failed: " + package.error());
    }
    update_event(app, "downloaded", json::object());

    // The location guard lets an unknown executable through, so this is where the flow stops
    // without one: there is no bundle folder to replace.
    if (!settings.executable) {
        return fail("update_install_failed: " + std::string(no_extract_path));
    }
    const auto installed =
        install_package(*package, r.signature, r.version, *key, *settings.executable);
    if (!installed) {
        return fail("update_install_failed: " + installed.error());
    }
    // install_package must have kept the old bundle by now, since the trial looks for it, and the
    // trial must be open before the restart hands over to the new version.
    begin_trial_of(app, *installed, r, settings.start_limit);
    update_event(app, "installed", {{"version", r.version}});
    request_restart(app, installed->string());
    return {};
}

void start_install_task(App& app, UpdateSettings settings) {
    // The exchange sets the flag and gives its old value in one step, so of two calls at the same
    // moment just one goes on.
    if (task_running.exchange(true)) {
        append_log("update", "an install is already running; the new request joins it");
        return;
    }
    // The task is over when the runtime lets go of it: after it ran, or when a quitting shell
    // dropped it unrun.
    struct Running {
        // Held through a shared pointer so that copies and moves of the task's callable share one
        // Running; as a plain capture, each discarded copy would clear the flag while the task is
        // still pending.
        ~Running() { task_running = false; }
    };
    app.runtime.spawn_blocking(
        "update", [&app, settings = std::move(settings),
                   running = std::make_shared<Running>()](std::stop_token stop) {
            if (auto status = install_available_update(app, settings, stop); !status) {
                append_log("update", status.error());
                update_event(app, "error", {{"reason", status.error()}});
            }
        });
}

Status install_update(App& app) {
    if (release_key().empty()) {
        return fail(std::string(updater_not_configured));
    }
    start_install_task(app);
    return {};
}

} // namespace cv::update
