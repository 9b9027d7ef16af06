#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cv::console {

// PUT "/api/app/connection" on the console with the secret; success or the error text.
// Blocks for up to 10 seconds per read or write: never on the main thread.
Status put_connection(std::uint16_t port, const std::string& secret, const std::string& host,
                      const std::string& key);

// The same exchange with the read and write time limit given.
Status put_connection(std::uint16_t port, const std::string& secret, const std::string& host,
                      const std::string& key, std::chrono::milliseconds limit);

} // namespace cv::console
