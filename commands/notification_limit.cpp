/*
 * Each request takes a token from the bucket or is counted as dropped, and the counts reach the
 * log in batches, all under one mutex.
 */
#include "commands/notification_limit.h"

#include "shell/log.h"

namespace cv::commands {

NotificationLimit::NotificationLimit(int burst, Clock::duration refill,
                                     Clock::duration log_interval)
    : bucket_(burst, refill), log_interval_(log_interval) {}

// The caller must hold mutex_. Resetting the count means each log line reports only drops since
// the previous one.
void NotificationLimit::log_dropped(Clock::time_point now) {
    append_log("notification",
               "notifications_dropped: " + std::to_string(dropped_) + " over the page's allowance");
    dropped_ = 0;
    logged_ = now;
    logged_once_ = true;
}

bool NotificationLimit::admit(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (bucket_.take(now)) {
        if (dropped_ > 0) {
            log_dropped(now);
        }
        return true;
    }
    ++dropped_;
    // The flag is needed because `logged_` starts at the clock's epoch, which may be less than an
    // interval ago.
    if (!logged_once_ || now - logged_ >= log_interval_) {
        log_dropped(now);
    }
    return false;
}

NotificationLimit& page_notifications() {
    static NotificationLimit limit(5, std::chrono::seconds(5), std::chrono::seconds(10));
    return limit;
}

} // namespace cv::commands
