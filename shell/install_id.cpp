#include "shell/install_id.h"

#include "support/files.h"
#include "support/text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace cv {

namespace {

// The variable's value when it is set, valid UTF-8 and not blank.
std::optional<std::string> usable_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string text(value);
    if (text::to_valid_utf8(text) != text || text::trim(text).empty()) {
        return std::nullopt;
    }
    return text;
}

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

std::optional<std::string> read_install_id() {
    std::filesystem::path file;
    if (const auto home = usable_env("DROVIK_HOME")) {
        file = std::filesystem::path(*home) / "install-id";
    } else if (const auto user_home = usable_env("HOME")) {
        file = std::filesystem::path(*user_home) / ".drovik" / "install-id";
    } else {
        return std::nullopt;
    }
    const auto raw = read_utf8_file(file);
    if (!raw) {
        return std::nullopt;
    }
    const std::string id(text::trim(*raw));
    if (id.size() < 8 || id.size() > 128 || !std::ranges::all_of(id, is_id_char)) {
        return std::nullopt;
    }
    return id;
}

} // namespace cv
