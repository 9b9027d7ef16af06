#include "commands/guard_gate.h"

#include "support/process.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

namespace cv::commands {

GateOutcome run_guard_gate(const std::string& node, const std::string& script,
                           const std::string& path, const std::stop_token& stop) {
    const auto run = run_captured(node, {script, "gate", path}, std::nullopt, stop);
    if (!run) {
        return {
            .blocked = true, .exit_code = -1, .output = "drovik_gate_unrunnable: " + run.error()};
    }
    // Each stream is decoded on its own, so a sequence cut at the end of one cannot borrow bytes
    // from the other.
    const auto& status = run->status;
    return {.blocked = status.code == 1,
            .exit_code = status.code.value_or(-1),
            .output = text::to_valid_utf8(run->out) + text::to_valid_utf8(run->err)};
}

std::string to_json(const GateOutcome& outcome) {
    // nlohmann orders members by name, which is also the order the page reads them in.
    return nlohmann::json{
        {"blocked", outcome.blocked}, {"exit_code", outcome.exit_code}, {"output", outcome.output}}
        .dump();
}

} // namespace cv::commands
