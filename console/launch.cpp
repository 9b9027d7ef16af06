#include "console/launch.h"

#include <fcntl.h>
#include <unistd.h>

namespace cv::console {
namespace {

// The read end of a pipe whose write end this process alone holds, open until it ends. However
// the shell ends (quit, signal, crash, exec of an update), the kernel closes that end and every
// console it started reads end of file and exits: whichever thread started it, and whether or
// not anyone has reaped the shell yet. Nothing when no pipe can be had.
std::optional<int> lifeline_read_end() {
    static const std::optional<int> read_end = []() -> std::optional<int> {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        return fds[0];
    }();
    return read_end;
}

} // namespace

Result<Child> spawn_console_server(const std::string& node, const std::string& console_root,
                                   std::uint16_t port, const std::optional<std::string>& ollama_url,
                                   const std::string& secret) {
    SpawnOptions options;
    options.program = node;
    options.args = {console_root + "/cli/drovik.mjs", "serve", std::to_string(port)};
    options.extra_env = {{"DROVIK_EXIT_WITH_PID", std::to_string(::getpid())},
                         {"DROVIK_SECRET_FROM_STDIN", "1"}};
    options.stdin_pipe = true;
    options.discard_output = true;
    options.die_with_starter = true;
    if (const auto lifeline = lifeline_read_end()) {
        options.kept_fd = *lifeline;
        options.extra_env.emplace_back("DROVIK_LIFELINE_FD", std::to_string(*lifeline));
    }
    if (ollama_url) {
        options.extra_env.emplace_back("DROVIK_OLLAMA_URL", *ollama_url);
    }
    auto child = spawn(options);
    if (!child) {
        return child;
    }
    if (auto written = child->write_stdin(secret + "\n"); !written) {
        // A console that cannot be handed its secret is of no use; it is not waited for.
        (void)child->kill();
        return fail("console_secret_not_written: " + written.error());
    }
    child->close_stdin();
    return child;
}

} // namespace cv::console
