/*
 * Looks for Node.js by running probes, from the user's own setup to fixed install places, and
 * returns the first that works. A probe that fails to run or exits with an error moves the search
 * on to the next step. The result is a path, the bare name "node" or empty text, and empty text
 * means opening without the local service.
 */
#include "console/node_discovery.h"

#include "support/process.h"
#include "support/text.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace cv::console {
namespace {

// A shell profile or version manager that hangs must not hold the window back for ever; a
// healthy probe takes well under a second.
constexpr std::chrono::seconds probe_limit{5};

// nvm.sh is sourced only if it exists and is not empty. "which node" runs either way, and its exit
// status becomes that of the whole command.
constexpr const char* login_shell_lookup =
    R"(export NVM_DIR="$HOME/.nvm"; [ -s "$NVM_DIR/nvm.sh" ] && \. "$NVM_DIR/nvm.sh"; which node)";

bool exited_cleanly(const Result<Captured>& run) {
    return run && run->status.code == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> usable_home() {
    const char* home = std::getenv("HOME");
    // A home directory that is not valid UTF-8 counts as none, as cleaning it would give a
    // different path.
    if (home == nullptr || *home == '\0' || text::to_valid_utf8(home) != home) {
        return std::nullopt;
    }
    return std::string(home);
}

} // namespace

std::vector<std::string> node_candidates(const std::optional<std::string>& home) {
    std::vector<std::string> out = {"/opt/homebrew/bin/node", "/usr/local/bin/node"};
    if (home) {
        for (const char* rel : {".volta/bin/node", ".local/share/fnm/aliases/default/bin/node",
                                "Library/Application Support/fnm/aliases/default/bin/node",
                                ".asdf/shims/node", ".local/share/mise/shims/node"}) {
            out.push_back(*home + "/" + rel);
        }
    }
    return out;
}

// The limit applies to each probe, not to the search: with all seven candidates present there can
// be nine probes, or 45 seconds at 5 seconds each.
std::string discover_node_among(const std::vector<std::string>& candidates,
                                std::chrono::milliseconds limit) {
    const auto login = run_captured("/bin/bash", {"-c", login_shell_lookup}, limit);
    if (exited_cleanly(login)) {
        const std::string found(text::trim(text::to_valid_utf8(login->out)));
        // The path found by the shell is returned as it is, without a "--version" run.
        if (!found.empty()) {
            return found;
        }
    }
    if (exited_cleanly(run_captured("node", {"--version"}, limit))) {
        return "node";
    }
    for (const auto& candidate : candidates) {
        // The cheap file test avoids starting a process for places where nothing is installed.
        if (is_regular_file(candidate) &&
            exited_cleanly(run_captured(candidate, {"--version"}, limit))) {
            return text::to_valid_utf8(candidate);
        }
    }
    std::fputs("corvantine: drovik_node_not_found: install Node.js or ensure it resolves from an "
               "interactive shell. Opening without the local service.\n",
               stderr);
    return {};
}

std::string discover_node() {
    return discover_node_among(node_candidates(usable_home()), probe_limit);
}

} // namespace cv::console
