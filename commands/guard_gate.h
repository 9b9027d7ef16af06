#pragma once

// The guard gate: the console's "gate" subcommand run on a path, its verdict mapped for the page.

#include <cstdint>
#include <stop_token>
#include <string>

namespace cv::commands {

struct GateOutcome {
    bool blocked = false;        // the gate refused (status 1) or could not be run at all
    std::int32_t exit_code = -1; // the exit status, or -1 after a signal or a failed start
    std::string output;          // standard output followed by standard error
};

// Runs `node <script> gate <path>` with standard input at end of file and waits for it, however
// long it takes, unless `stop` is requested first (the gate is killed then). Every failure is
// reported inside the outcome.
GateOutcome run_guard_gate(const std::string& node, const std::string& script,
                           const std::string& path, const std::stop_token& stop = {});

// The compact JSON form: {"blocked":…,"exit_code":…,"output":…}.
std::string to_json(const GateOutcome& outcome);

} // namespace cv::commands
