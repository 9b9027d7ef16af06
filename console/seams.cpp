// Seams: the local console service is not wired in yet. Each does nothing, so the shell opens
// without the local service.
#include "console/launch.h"
#include "console/node_discovery.h"
#include "console/put_connection.h"
#include "console/readiness.h"
#include "console/supervisor.h"

namespace cv::console {

std::string discover_node() {
    return {};
}
std::optional<std::uint16_t> choose_console_port() {
    return std::nullopt;
}
std::string new_local_secret() {
    return {};
}
Result<Child> spawn_console_server(const std::string&, const std::string&, std::uint16_t,
                                   const std::optional<std::string>&, const std::string&) {
    return fail("console_not_built");
}
void start_readiness_thread(App&, std::optional<std::uint16_t>) {}
void start_console_supervisor(App&, std::string, std::string, std::optional<std::string>,
                              std::uint16_t) {}
Status put_connection(std::uint16_t, const std::string&, const std::string&, const std::string&) {
    return fail("console_unreachable: the console is not built into this shell yet");
}

} // namespace cv::console
