/*
 * Keeps the console process running by polling it from one thread and starting it again after it
 * ends. Each poll either leaves a running console alone or moves one step through an outage:
 * report it, wait out the pause, restart, and after two restarts give up. The progress of an
 * outage lives in plain members that the supervisor's own thread uses, while the process handle
 * sits in the app's state under a lock because the exit handler reaches for it too.
 */
#include "console/supervisor.h"

#include "console/launch.h"
#include "console/local_record.h"
#include "console/readiness.h"
#include "shell/log.h"

namespace cv::console {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// No handle, or a process that has exited, is an ended console; a failed question is not.
bool console_ended(App& app) {
    return app.state.get<ConsoleChild>().with_lock([](std::optional<Child>& child) {
        if (!child) {
            return true;
        }
        const auto status = child->try_wait();
        return status && status->has_value();
    });
}

class Supervisor {
  public:
    Supervisor(App& app, const ConsoleLaunch& launch, std::stop_token stop,
               const SupervisorTimings& timings)
        : app_(app), launch_(launch), stop_(std::move(stop)), timings_(timings),
          start_(Clock::now()), last_good_(start_) {}

    // Sleeps before the first poll, so the console is first looked at one poll interval after the
    // start. A stop request ends the sleep and with it the loop.
    void run() {
        while (sleep_for(stop_, timings_.poll)) {
            poll();
        }
    }

  private:
    void poll() {
        if (!console_ended(app_)) {
            // Two short-lived restarts far apart would otherwise use up the budget for good.
            // Without a last good time, as after a failed restart, nothing is refunded.
            if (last_good_ && Clock::now() - *last_good_ > timings_.stable) {
                attempts_ = 0;
            }
            return;
        }
        const milliseconds now = since_start();
        // The poll that first sees the end only reports it and starts the pause; restarting is
        // left to later polls.
        if (!down_) {
            down_ = true;
            emit_local_down(app_, DownReason::stopped);
            last_good_.reset();
            down_time_ = now;
            return;
        }
        if (attempts_ >= 2) {
            // The value 3 marks that "gave_up" has been sent, so later polls stay silent.
            if (attempts_ == 2) {
                attempts_ = 3;
                emit_local_down(app_, DownReason::gave_up);
            }
            return;
        }
        // The check above leaves 0 or 1 here, the two valid indexes of the array. With the default
        // timings the first pause of 1500 ms has passed by the next poll, 2000 ms later.
        if (std::max(now - down_time_, milliseconds(0)) < timings_.backoff[attempts_]) {
            return;
        }
        restart();
        ++attempts_;
        // Taken before the restart, so the time spent waiting for the port counts towards the next
        // pause.
        down_time_ = now;
    }

    void restart() {
        const std::string secret = app_.state.get<ConsoleSecret>().read().value_or("");
        auto child = spawn_console_server(launch_.node, launch_.console_root, launch_.port,
                                          launch_.ollama_url, secret);
        // The exit handler asks for the stop before it kills the console in the record: a console
        // started meanwhile is either in the record by then or killed here, never left behind.
        const bool started =
            app_.state.get<ConsoleChild>().with_lock([&](std::optional<Child>& slot) {
                // The ended console's handle goes even when the spawn failed; the empty slot then
                // reads as an ended console at the next poll.
                slot.reset();
                if (child && stop_.stop_requested()) {
                    (void)child->kill();
                    (void)child->wait();
                    return false;
                }
                if (child) {
                    slot = std::move(*child);
                }
                return slot.has_value();
            });
        // Waits outside the lock, so the exit handler can get at the new child meanwhile. On
        // failure the outage stays open and no second "stopped" is sent.
        if (!started ||
            !wait_until_listening(stop_, launch_.port, timings_.port_retry, timings_.port_wait)) {
            last_good_.reset();
            return;
        }
        last_good_ = Clock::now();
        append_log("sidecar", "local service restarted");
        notify_local_ready(app_, launch_.port);
        down_ = false;
    }

    milliseconds since_start() const {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
    }

    App& app_;
    const ConsoleLaunch launch_;
    const std::stop_token stop_;
    const SupervisorTimings timings_;
    // Must stay declared before last_good_, which is initialised from it.
    const Clock::time_point start_;
    std::size_t attempts_ = 0;
    bool down_ = false;
    milliseconds down_time_{0};
    std::optional<Clock::time_point> last_good_;
};

} // namespace

void watch_sidecar(App& app, const ConsoleLaunch& launch, std::stop_token stop,
                   const SupervisorTimings& timings) {
    Supervisor(app, launch, std::move(stop), timings).run();
}

void start_console_supervisor(App& app, std::string node, std::string console_root,
                              std::optional<std::string> ollama_url, std::uint16_t port) {
    // The launch data is moved into the task, but the app is held by reference and must outlive
    // it.
    app.runtime.spawn_blocking(
        "console-supervisor",
        [&app, launch = ConsoleLaunch{std::move(node), std::move(console_root),
                                      std::move(ollama_url), port}](std::stop_token stop) {
            watch_sidecar(app, launch, stop);
        });
}

} // namespace cv::console
