#pragma once

// Reading small files whole: configuration, stamps and identities.

#include <filesystem>
#include <optional>
#include <string>

namespace cv {

// The whole content of the file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The same, and nothing when the content is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace cv
