#include "console/launch.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace cv::console {
namespace {

using loopback::Family;

enum class Busy { free, listening, bound_only };

struct PortCase {
    const char* name;
    std::vector<Busy> ports;   // the state of first, first+1, ...
    std::optional<int> chosen; // offset from first
};

class PortChoice : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortChoice, TakesTheFirstPortNothingAnswersOnAndThatBinds) {
    const auto& c = GetParam();
    const std::uint16_t first = testing::free_port_block(static_cast<int>(c.ports.size()));
    const auto last = static_cast<std::uint16_t>(first + c.ports.size() - 1);
    std::vector<int> held;
    for (std::size_t k = 0; k < c.ports.size(); ++k) {
        if (c.ports[k] != Busy::free) {
            held.push_back(testing::bind_socket(Family::v4, static_cast<std::uint16_t>(first + k),
                                                c.ports[k] == Busy::listening));
        }
    }
    ::testing::internal::CaptureStderr();
    const auto port = choose_port_between(first, last);
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (int fd : held) {
        ::close(fd);
    }
    if (c.chosen) {
        EXPECT_EQ(port, first + *c.chosen);
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(port, std::nullopt);
        EXPECT_EQ(err, "corvantine: drovik_no_free_port: nothing between " + std::to_string(first) +
                           " and " + std::to_string(last) +
                           " could be bound. Opening without the local service.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortChoice,
    ::testing::Values(PortCase{"first_free", {Busy::free, Busy::free}, 0},
                      PortCase{"first_answers", {Busy::listening, Busy::free}, 1},
                      PortCase{"first_bound_without_listening", {Busy::bound_only, Busy::free}, 1},
                      PortCase{"all_taken", {Busy::listening, Busy::bound_only}, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace cv::console
