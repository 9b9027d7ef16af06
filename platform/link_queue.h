#pragma once

// Open-URL events wait here until the shell attaches its link handler (a launch by a link
// delivers the link before setup has run).

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cv::platform {

class LinkQueue {
  public:
    using Handler = std::function<void(const std::string& json_urls)>;

    // Attaches the handler; gives the events that were waiting, oldest first.
    std::vector<std::string> attach(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return std::exchange(waiting_, {});
    }

    // Hands the event to the handler, or keeps it until one is attached.
    void deliver(const std::string& json_urls) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) {
                waiting_.push_back(json_urls);
                return;
            }
            handler = handler_;
        }
        handler(json_urls);
    }

  private:
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> waiting_;
};

} // namespace cv::platform
