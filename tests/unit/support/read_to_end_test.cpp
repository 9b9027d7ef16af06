#include "support/fd_io.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// A reader over `data` that hands out at most `step` bytes a call and, after `fail_after`
// bytes, fails instead of going on.
cv::ReadSome reader(std::string data, std::size_t step, std::size_t fail_after) {
    auto at = std::make_shared<std::size_t>(0);
    return [data = std::move(data), step, fail_after,
            at](char* buffer, std::size_t size) -> cv::Result<std::size_t> {
        if (*at >= fail_after) {
            return cv::fail("Connection reset by peer");
        }
        const std::size_t n = std::min({size, step, data.size() - *at, fail_after - *at});
        std::copy_n(data.data() + *at, n, buffer);
        *at += n;
        return n;
    };
}

TEST(ReadToEnd, GivesTheWholeInputOrTheReadError) {
    const std::string data(100000, 'd');
    struct Case {
        const char* name;
        std::size_t announced;
        std::size_t step;
        std::size_t fail_after;
        cv::Result<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unannounced", 0, 7000, data.size() + 1, data},
        {"announced exactly", data.size(), 65536, data.size() + 1, data},
        {"announced too little", 10, 4096, data.size() + 1, data},
        {"announced too much", 500000, 4096, data.size() + 1, data},
        // A read error is never taken for the end: the page would save a cut-short file.
        {"fails half way", data.size(), 4096, 50000, cv::fail("Connection reset by peer")},
        {"fails past the announcement", 10, 4096, 20, cv::fail("Connection reset by peer")},
        {"fails at once", 0, 4096, 0, cv::fail("Connection reset by peer")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::read_to_end(c.announced, reader(data, c.step, c.fail_after)), c.expected)
            << c.name;
    }
}

} // namespace
