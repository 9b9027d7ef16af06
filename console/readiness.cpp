#include "console/readiness.h"

#include "console/local_record.h"
#include "console/page_script.h"
#include "support/loopback.h"

#include <thread>

namespace cv::console {
namespace {

constexpr std::chrono::milliseconds retry_interval{200};
constexpr std::chrono::milliseconds reannounce_connect_limit{1000};

template <class Held> void deliver_held(App& app) {
    if (auto script = app.state.get<Held>().take()) {
        run_in_main_window(app, std::move(*script));
    }
}

// The record, then the held scripts in the order onboard, session, open.
void announce(App& app, std::uint16_t port) {
    notify_local_ready(app, port);
    deliver_held<PendingOnboard>(app);
    deliver_held<PendingSession>(app);
    deliver_held<PendingOpen>(app);
}

} // namespace

bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds retry,
                          std::optional<std::chrono::milliseconds> within) {
    const auto began = std::chrono::steady_clock::now();
    while (!loopback::connect(loopback::Family::v4, port)) {
        if (within && std::chrono::steady_clock::now() - began >= *within) {
            return loopback::connect(loopback::Family::v4, port).has_value();
        }
        std::this_thread::sleep_for(retry);
    }
    return true;
}

void hand_off_when_ready(App& app, std::uint16_t port, std::chrono::milliseconds retry) {
    wait_until_listening(port, retry);
    announce(app, port);
    // A reload, or a sign-in that sends the page elsewhere and back, starts a document that has
    // no record: tell every new document again, while the console answers. Off the main thread,
    // since a connect link may hold the secret's lock for seconds.
    app.main_window().on_page_loaded([&app, port] {
        spawn_named_thread("reannounce", [&app, port] {
            if (loopback::connect(loopback::Family::v4, port, reannounce_connect_limit)) {
                announce(app, port);
            }
        });
    });
}

void start_readiness_thread(App& app, std::optional<std::uint16_t> port) {
    if (!port) {
        return;
    }
    spawn_named_thread("readiness",
                       [&app, p = *port] { hand_off_when_ready(app, p, retry_interval); });
}

} // namespace cv::console
