#pragma once

// SipHash, the keyed 64-bit hash, with a chosen number of compression and finalisation rounds
// (SipHash-1-3 and SipHash-2-4 are the common choices).

#include <cstdint>
#include <string_view>

namespace cv {

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view data);

} // namespace cv
