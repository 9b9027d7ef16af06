#pragma once

// The update install flow: guards, release check, download with progress, verification,
// install and restart, each step reported to the page as a "corvantine-update" event.

#include "shell/app.h"
#include "support/result.h"
#include "update/rollback.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace cv::update {

inline constexpr std::string_view updater_not_configured =
    "updater_not_configured: this build has no release public key; use the verified download "
    "page";
inline constexpr std::string_view already_current =
    "already_current: no newer signed release is available";

// What the flow takes from the build and the running process.
struct UpdateSettings {
    // Base64 of the release public key file; blank means this build has no in-app update.
    std::string public_key;
    // The running executable; nothing when it cannot be found (the location guard is skipped).
    std::optional<std::filesystem::path> executable;
    // A PEM file of certificate authorities trusted instead of the system's store.
    std::optional<std::string> ca_bundle;
    // How long the installed version has to start before it is rolled back.
    std::chrono::milliseconds start_limit = trial_limit;

    // The built-in release key, this process's executable, and the built-in trust file or,
    // when the build names none, the system's trust store.
    static UpdateSettings from_build();
};

// The flow's steps up to the restart request. Sends every event except the final "error": the
// failure's reason is returned instead. A stop requested on `stop` ends the check or download.
Status install_available_update(App& app, const UpdateSettings& settings,
                                const std::stop_token& stop = {});

// Runs the flow on a thread of the runtime and sends "error" with the reason when it fails.
// While one install task runs, another request joins it: no second task starts, and the page
// keeps receiving the running task's events.
void start_install_task(App& app, UpdateSettings settings = UpdateSettings::from_build());

// The page command `install_update`: rejected with the updater_not_configured text when the
// build has no release key; otherwise starts the install task and answers at once.
Status install_update(App& app);

} // namespace cv::update
