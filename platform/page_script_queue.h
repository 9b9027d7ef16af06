#pragma once

// Page scripts handed to the main window before its first page has loaded wait for that page:
// run earlier, they would run in the empty document the page replaces and be lost with it (the
// console is often ready before the web process has loaded anything). Main thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cv::platform {

class PageScriptQueue {
  public:
    using Run = std::function<void(const std::string& script)>;

    // Runs the script now when the first page has loaded, else keeps it for `page_loaded`.
    void submit(std::string script, const Run& run) {
        if (loaded_) {
            run(script);
        } else {
            waiting_.push_back(std::move(script));
        }
    }

    // The first page has loaded: runs the waiting scripts, oldest first. Later calls do nothing.
    void page_loaded(const Run& run) {
        if (loaded_) {
            return;
        }
        loaded_ = true;
        for (const auto& script : std::exchange(waiting_, {})) {
            run(script);
        }
    }

  private:
    bool loaded_ = false;
    std::vector<std::string> waiting_;
};

} // namespace cv::platform
