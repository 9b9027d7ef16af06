#include "support/siphash.h"

#include <gtest/gtest.h>
#include <string>

namespace cv {
namespace {

std::string counting_bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char>(i);
    }
    return out;
}

TEST(SipHash, MatchesKnownAnswers) {
    // SipHash-2-4 from its paper (key 00..0f, message 00..0e); SipHash-1-3 with a zero key as
    // CPython computes bytes hashes with hash randomisation off.
    EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, counting_bytes(15)),
              0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash(1, 3, 0, 0, counting_bytes(15)), 0xf30eb725bb91c9eaULL);
    EXPECT_EQ(siphash(1, 3, 0, 0, counting_bytes(16)), 0x8972188433a5c5b7ULL);
}

} // namespace
} // namespace cv
