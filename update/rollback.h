#pragma once

// Rolling back an update that does not start. An install keeps the previous bundle beside the
// new one and opens a trial: the new version counts as good once its console is ready and its
// first page has loaded. If it exits or hangs before that, a small watchdog the old version
// leaves behind (or, failing that, the next start after the trial's time is up) swaps the
// previous bundle back and starts it; the restored version tells its page with a
// "corvantine-update" "error" event whose reason begins "rolled_back:", and the update check
// never offers the version that failed again.
//
// What must survive the restarts lives beside the bundle:
//   Corvantine/                 the bundle
//   Corvantine.previous/        the bundle before the last update
//   Corvantine.update.json      the open trial, the versions that rolled back, a pending notice

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cv::update {

// How long a new version has to start before it is rolled back.
inline constexpr std::chrono::seconds trial_limit{60};
inline constexpr std::string_view watchdog_name = "corvantine-update-watchdog";

struct BundlePlace {
    std::filesystem::path bundle;
    std::filesystem::path previous;
    std::filesystem::path record;

    // The places that belong to the bundle holding `executable`.
    static BundlePlace of(const std::filesystem::path& executable);
};

struct Trial {
    std::string version;  // the version on trial
    std::string previous; // the version it replaced
    // Milliseconds since the epoch after which the version on trial has failed.
    std::int64_t deadline_ms = 0;
    bool operator==(const Trial&) const = default;
};

struct UpdateRecord {
    std::optional<Trial> trial;
    std::vector<std::string> rolled_back; // never offered again
    std::optional<std::string> notice;    // for the restored version's page
    bool operator==(const UpdateRecord&) const = default;
};

// A missing file is an empty record; an unreadable or malformed one is an error.
Result<UpdateRecord> read_record(const std::filesystem::path& file);
// Replaces the file in one rename, so a reader sees the old record or the new one.
Status write_record(const std::filesystem::path& file, const UpdateRecord& record);

std::int64_t now_ms();

// This process's executable, when the system tells.
std::optional<std::filesystem::path> running_executable();

// Opens the trial of `version` (which replaced `previous`) with its deadline.
Status begin_trial(const BundlePlace& place, const std::string& version,
                   const std::string& previous, std::int64_t deadline_ms);

// Closes the trial of `version`: it started well. Nothing happens when no such trial is open.
Status end_trial(const BundlePlace& place, const std::string& version);

// Swaps the previous bundle back, removes the one that failed, remembers its version as rolled
// back and leaves `why` ("rolled_back: …") for the restored version's page. Gives the
// restored executable.
Result<std::filesystem::path> roll_back(const BundlePlace& place, const std::string& why);

// Starts the watchdog of the previous bundle, detached, to watch process `pid` (the shell,
// which is about to become the new version).
Status start_watchdog(const BundlePlace& place, pid_t pid);

// The watchdog's work: waits while the trial is open and `pid` runs; when the process ends
// before the trial closes, or the deadline passes (the process is killed then), rolls back and
// starts the restored version. `poll` is the interval between looks. Gives the exit status.
int watch_trial(const BundlePlace& place, pid_t pid, std::chrono::milliseconds poll);

// At start: when a trial of `running_version` is open and its deadline has passed, the last
// start failed and no watchdog acted: rolls back and gives the executable to start instead.
std::optional<std::filesystem::path>
roll_back_expired_trial(const std::filesystem::path& executable,
                        const std::string& running_version);

// Starts a program with `args` in a session of its own, not a child of this process, with its
// output discarded; returns once it is started.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

} // namespace cv::update
