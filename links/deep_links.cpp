#include "links/deep_links.h"

#include "links/classify.h"
#include "links/link_list.h"
#include "links/page_scripts.h"

namespace cv::links {
namespace {

// The window system may refuse a request; the link is handled all the same. A link's script
// reaches only the app's own page, which is brought back when the window shows another.
void show(platform::Window& window) {
    (void)window.show();
    (void)window.unminimize();
    window.show_app_page();
}

// Holds the script for the readiness hand-off, brings the window up and runs the script.
template <class Held>
void hold_and_run(App& app, platform::Window& window, const std::string& script) {
    app.state.get<Held>().replace(script);
    show(window);
    window.eval_script(script);
    (void)window.set_focus();
}

void handle_link(App& app, platform::Window& window, const url::Url& link,
                 ConsoleLinkTiming timing) {
    if (is_open_link(link)) {
        show(window);
        const auto target = open_target(link);
        if (const auto script = target ? open_script(*target) : std::nullopt) {
            app.state.get<PendingOpen>().replace(*script);
            window.eval_script(*script);
        }
        (void)window.set_focus();
    } else if (is_auth_link(link)) {
        if (const auto script = auth_confirm_script(link)) {
            window.show_app_page();
            window.eval_script(*script);
            (void)window.set_focus();
        }
    } else if (is_session_link(link)) {
        if (const auto script = session_script(link)) {
            hold_and_run<PendingSession>(app, window, *script);
        }
    } else if (is_onboard_link(link)) {
        if (const auto onboard = onboard_link(link)) {
            hold_and_run<PendingOnboard>(app, window, onboard_script(*onboard));
        }
    } else {
        app.runtime.spawn_blocking("cv-console-link",
                                   [&app, &window, link, timing](std::stop_token stop) {
                                       run_console_link(app, window, link, timing, stop);
                                   });
    }
}

} // namespace

std::function<void(const std::string&)> deep_link_handler(App& app, ConsoleLinkTiming timing) {
    platform::Window& window = app.main_window();
    return [&app, &window, timing](const std::string& json_urls) {
        if (const auto links = parse_link_list(json_urls)) {
            for (const auto& link : *links) {
                handle_link(app, window, link, timing);
            }
        }
    };
}

} // namespace cv::links
