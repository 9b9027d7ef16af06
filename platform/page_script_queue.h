#pragma once

// Page scripts go to the app's own page and nowhere else. A script handed over while no such
// page is ready waits for the next one: before the first page has loaded (the console is often
// ready before the web process has loaded anything, and a script run then would be lost with
// the empty document the page replaces), while a new document is on its way, and while the main
// frame shows a page of another origin (scripts carry the console's secret and what links hand
// over). Main thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace cv::platform {

class PageScriptQueue {
  public:
    using Run = std::function<void(const std::string& script)>;

    // Scripts that wait beyond this many give way, oldest first: a page away from the app
    // collects one announcement per load.
    static constexpr std::size_t max_waiting = 64;

    // Runs the script now when a page of the app's own origin has loaded and is still shown,
    // else keeps it for `page_loaded`.
    void submit(std::string script, const Run& run) {
        if (ready_) {
            run(script);
            return;
        }
        waiting_.push_back(std::move(script));
        if (waiting_.size() > max_waiting) {
            waiting_.pop_front();
        }
    }

    // A new document replaced the page: scripts wait until it has loaded.
    void page_replaced() { ready_ = false; }

    // The main frame's document has loaded; `app_page` when it has the app's own origin. On such
    // a page the waiting scripts run, oldest first.
    void page_loaded(bool app_page, const Run& run) {
        ready_ = app_page;
        if (!ready_) {
            return;
        }
        for (const auto& script : std::exchange(waiting_, {})) {
            run(script);
        }
    }

  private:
    bool ready_ = false;
    std::deque<std::string> waiting_;
};

} // namespace cv::platform
