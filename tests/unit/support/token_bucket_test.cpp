/*
 * Checks the sequence of granted and refused takes from `TokenBucket`, passing in the times
 * instead of sleeping so that the results do not depend on the machine.
 */
#include "support/token_bucket.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

using namespace std::chrono_literals;

// Which of the takes at these times (ms after the first) succeed, for 3 at once and then one
// every 100 ms.
TEST(TokenBucket, ABurstThenASteadyRate) {
    struct Case {
        const char* name;
        std::vector<int> at_ms;
        std::vector<bool> taken;
    };
    // In `one_back_per_period` the burst is spent at 0, so 99 is refused and 100 granted; 150 and
    // 199 are refused again and 200 granted. A long rest restores three takes, not one for each
    // period passed.
    const Case cases[] = {
        {"burst", {0, 0, 0, 0, 0}, {true, true, true, false, false}},
        {"one_back_per_period",
         {0, 0, 0, 99, 100, 150, 199, 200},
         {true, true, true, false, true, false, false, true}},
        {"rest_fills_to_the_burst_only",
         {0, 10'000, 10'000, 10'000, 10'000},
         {true, true, true, true, false}},
        {"refusals_cost_nothing",
         {0, 0, 0, 50, 60, 70, 100},
         {true, true, true, false, false, false, true}},
        {"a_steady_caller_at_the_rate",
         {0, 0, 0, 0, 100, 200, 300},
         {true, true, true, false, true, true, true}},
    };
    for (const auto& c : cases) {
        TokenBucket bucket(3, 100ms);
        // Only differences from this one reading matter.
        const auto start = TokenBucket::Clock::now();
        std::vector<bool> taken;
        for (const int ms : c.at_ms) {
            taken.push_back(bucket.take(start + std::chrono::milliseconds(ms)));
        }
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

} // namespace
} // namespace cv
