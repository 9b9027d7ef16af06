#include "console/launch.h"

#include <unistd.h>

namespace cv::console {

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
