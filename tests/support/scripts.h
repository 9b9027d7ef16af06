#pragma once

// Small executables written by tests, and what they record.

#include "tests/support/test_app.h"

#include <filesystem>
#include <optional>
#include <string>

namespace cv::testing {

// Writes an executable script.
inline void write_script(const std::filesystem::path& path, const std::string& text) {
    write_text(path, text);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// The value of `name` in a file written by `env` (one NAME=value a line); nothing when absent.
inline std::optional<std::string> env_file_value(const std::filesystem::path& path,
                                                 const std::string& name) {
    const std::string env = "\n" + read_text(path);
    const auto at = env.find("\n" + name + "=");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + name.size() + 2;
    return env.substr(start, env.find('\n', start) - start);
}

} // namespace cv::testing
