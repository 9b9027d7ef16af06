#pragma once

// How many desktop notifications the window's pages may raise: a few at once, then a steady
// trickle. A page that raises more cannot bury the desktop in them; what it loses is counted in
// the log. A reload does not fill the allowance again.

#include "support/token_bucket.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace cv::commands {

class NotificationLimit {
  public:
    using Clock = TokenBucket::Clock;

    NotificationLimit(int burst, Clock::duration refill, Clock::duration log_interval);

    // Whether one more notification may go to the desktop at `now`. A dropped one is counted:
    // the count goes to the log with the first drop after a quiet spell, then at most once per
    // `log_interval`, and what is left once a notification goes out again.
    bool admit(Clock::time_point now);

  private:
    void log_dropped(Clock::time_point now);

    std::mutex mutex_;
    TokenBucket bucket_;
    Clock::duration log_interval_;
    std::uint64_t dropped_ = 0;
    Clock::time_point logged_{};
    bool logged_once_ = false;
};

// The window's allowance: 5 at once, then one every 5 seconds.
NotificationLimit& page_notifications();

} // namespace cv::commands
