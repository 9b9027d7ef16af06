/*
 * Reads a file through a string stream, and tests for UTF-8 by comparing the content with what
 * to_valid_utf8 makes of it.
 */
#include "support/files.h"

#include "support/text.h"

#include <fstream>
#include <sstream>

namespace cv {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file sets failbit on content, not on in, so it gives an empty string rather than
    // nothing.
    content << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(content).str();
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (content && text::to_valid_utf8(*content) != *content) {
        return std::nullopt;
    }
    return content;
}

} // namespace cv
