/*
 * Decides whether this run started well and, if so, closes its trial and passes on a waiting
 * rollback notice. watch_start reads the record, ties the first page load to a promise and hands
 * the waiting to a background thread. There started_well waits for the console and then the page,
 * and only its success leads to end_trial and then send_notice.
 */
#include "update/started.h"

#include "console/readiness.h"
#include "shell/log.h"
#include "update/events.h"
#include "update/rollback.h"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace cv::update {

namespace {

using namespace std::chrono_literals;

// Console ready and first page loaded before `deadline_ms`. A quitting shell stops waiting:
// the version on trial is then judged by the next start.
bool started_well(const std::stop_token& stop, std::optional<std::uint16_t> port,
                  const std::shared_future<void>& page, std::int64_t deadline_ms) {
    // Computed afresh at each use, so both waits share one limit: if the console takes 40 of 60
    // seconds, the page has 20 left.
    const auto left = [&] { return std::chrono::milliseconds(deadline_ms - now_ms()); };
    if (!port || left() <= 0ms || !console::wait_until_listening(stop, *port, 200ms, left())) {
        return false;
    }
    while (!stop.stop_requested() && left() > 0ms) {
        // Waits in slices of at most 200 ms so that a stop request is noticed soon.
        if (page.wait_for(std::min<std::chrono::milliseconds>(left(), 200ms)) ==
            std::future_status::ready) {
            return true;
        }
    }
    return false;
}

void send_notice(App& app, const BundlePlace& place) {
    // Read again because end_trial may have rewritten the file; writing back an earlier copy would
    // reopen the trial.
    auto record = read_record(place.record);
    if (!record || !record->notice) {
        return;
    }
    update_event(app, "error", {{"reason", *record->notice}});
    append_log("update", "the page was told: " + *record->notice);
    // Cleared only after the event is sent, so if the write fails the notice stays for a later
    // start.
    record->notice.reset();
    if (auto written = write_record(place.record, *record); !written) {
        append_log("update", written.error());
    }
}

} // namespace

void watch_start(App& app, std::optional<std::uint16_t> port,
                 const std::optional<std::filesystem::path>& executable) {
    if (!executable) {
        return;
    }
    const auto place = BundlePlace::of(*executable);
    const auto record = read_record(place.record);
    if (!record) {
        append_log("update", record.error());
        return;
    }
    const bool on_trial = record->trial && record->trial->version == app.config.version;
    if (!on_trial && !record->notice) {
        return;
    }
    const std::int64_t deadline = on_trial
                                      ? record->trial->deadline_ms
                                      : now_ms() + std::chrono::milliseconds(trial_limit).count();
    // Shared because the callback outlives this function and a promise cannot be copied.
    auto loaded = std::make_shared<std::promise<void>>();
    std::shared_future<void> page = loaded->get_future().share();
    // Set up before the event loop runs, so the first call is the first page.
    app.main_window().on_page_loaded([loaded, first = std::make_shared<bool>(true)] {
        // Later page loads must not reach set_value, which throws when called a second time.
        if (std::exchange(*first, false)) {
            loaded->set_value();
        }
    });
    app.runtime.spawn_blocking("started", [&app, port, place, on_trial, deadline,
                                           page](std::stop_token stop) {
        if (!started_well(stop, port, page, deadline)) {
            // The watchdog, or the next start, rolls the version on trial back.
            return;
        }
        if (on_trial) {
            if (auto ended = end_trial(place, app.config.version); !ended) {
                append_log("update", ended.error());
                // The notice stays in the record when the trial could not be closed.
                return;
            }
            append_log("update", app.config.version + " started: console ready, first page loaded");
        }
        send_notice(app, place);
    });
}

} // namespace cv::update
