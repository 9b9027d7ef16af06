#pragma once

// Errors are values: an operation gives its result or an error text that begins with a
// snake_case code ("console_unreachable: …").

#include <expected>
#include <string>

namespace cv {

template <class T> using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

} // namespace cv
