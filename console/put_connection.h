#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cv::console {

// How a connection the shell hands the console took effect.
enum class Linked {
    // The console holds the new host and key.
    now,
    // Another key was linked: the console keeps the new one aside until the user agrees in the
    // app's page (GET and POST "/api/app/connection/pending" there), and changes nothing before.
    when_the_user_agrees,
};

// PUT "/api/app/connection" on the console with the secret, asking it to hold a key that would
// replace another for the user's answer; how it took effect, or the error text. Blocks for up
// to 10 seconds per read or write: never on the main thread.
Result<Linked> put_connection(std::uint16_t port, const std::string& secret,
                              const std::string& host, const std::string& key);

// The same exchange with the read and write time limit given.
Result<Linked> put_connection(std::uint16_t port, const std::string& secret,
                              const std::string& host, const std::string& key,
                              std::chrono::milliseconds limit);

} // namespace cv::console
