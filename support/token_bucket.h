#pragma once

// A token bucket: up to `burst` at once, then one more each `refill`. The caller gives the time,
// so that it can be tested without waiting. Not synchronised.

#include <algorithm>
#include <chrono>

namespace cv {

class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(int burst, Clock::duration refill) : burst_(burst), refill_(refill) {}

    // Takes one token when there is one at `now`. The bucket starts full.
    bool take(Clock::time_point now) {
        if (started_) {
            const std::chrono::duration<double> since = std::max(now - last_, Clock::duration{});
            tokens_ = std::min<double>(burst_, tokens_ + since / refill_);
        }
        started_ = true;
        last_ = now;
        if (tokens_ < 1) {
            return false;
        }
        tokens_ -= 1;
        return true;
    }

  private:
    int burst_;
    Clock::duration refill_;
    double tokens_ = burst_;
    bool started_ = false;
    Clock::time_point last_{};
};

} // namespace cv
