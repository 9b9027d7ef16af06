#include "links/console_link.h"

#include "links/classify.h"
#include "links/connect.h"
#include "links/page_scripts.h"
#include "update/flow.h"

namespace cv::links {

void run_console_link(App& app, platform::Window& window, const url::Url& link,
                      ConsoleLinkTiming timing, const std::stop_token& stop) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::uint16_t> port;
    while (!(port = app.state.get<ConsolePort>().read())) {
        if (std::chrono::steady_clock::now() - start > timing.port_wait) {
            window.eval_script(console_unavailable_script());
            return;
        }
        if (!sleep_for(stop, timing.poll)) {
            return;
        }
    }
    if (is_update_link(link)) {
        update::start_install_task(app);
        return;
    }
    // A copy: no lock is held across the exchange, which may take the whole time limit. A
    // restarted console keeps its secret, so the copy stays good.
    const auto secret = app.state.get<ConsoleSecret>().read();
    const auto applied = apply_deep_link(link, *port, secret.value_or(""));
    if (!applied) {
        window.eval_script(connect_failed_script(applied.error()));
    } else if (*applied == console::Linked::now) {
        window.eval_script(connected_script());
    } else {
        // The app's page asks the user; it is brought back should the window show another.
        window.show_app_page();
        window.eval_script(connect_pending_script());
    }
}

} // namespace cv::links
