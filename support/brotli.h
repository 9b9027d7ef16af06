#pragma once

#include "support/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace cv::brotli {

// Compresses with the given quality (0..11) and window (10..24 bits).
Result<std::string> compress(std::span<const std::uint8_t> data, int quality, int window_bits);

// Decompresses a whole stream. `size_hint` is the expected output size (0 when unknown); when it
// is right, the output is written in one pass without regrowing.
Result<std::string> decompress(std::span<const std::uint8_t> data, std::size_t size_hint = 0);

} // namespace cv::brotli
