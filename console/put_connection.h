#pragma once

#include "support/result.h"

#include <cstdint>
#include <string>

namespace cv::console {

// PUT "/api/app/connection" on the console with the secret; success or the error text.
Status put_connection(std::uint16_t port, const std::string& secret, const std::string& host,
                      const std::string& key);

} // namespace cv::console
