#include "links/console_link.h"

#include "links/classify.h"
#include "links/connect.h"
#include "links/page_scripts.h"
#include "update/flow.h"

#include <thread>

namespace cv::links {

void run_console_link(App& app, platform::Window& window, const url::Url& link,
                      ConsoleLinkTiming timing) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::uint16_t> port;
    while (!(port = app.state.get<ConsolePort>().read())) {
        if (std::chrono::steady_clock::now() - start > timing.port_wait) {
            window.eval_script(console_unavailable_script());
            return;
        }
        std::this_thread::sleep_for(timing.poll);
    }
    if (is_update_link(link)) {
        update::start_install_task(app);
        return;
    }
    // A copy: no lock is held across the exchange, which may take the whole time limit. A
    // restarted console keeps its secret, so the copy stays good.
    const auto secret = app.state.get<ConsoleSecret>().read();
    const auto applied = apply_deep_link(link, *port, secret.value_or(""));
    window.eval_script(applied ? connected_script() : connect_failed_script(applied.error()));
}

} // namespace cv::links
