#include "shell/data_root.h"

#include "config/built_in.h"
#include "support/files.h"
#include "support/text.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace cv {
namespace {

constexpr std::size_t label_chars = 9;

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string drovik_root(const App& app) {
    if (const auto resources = app.platform.paths().resource_dir) {
        const std::string bundled = *resources + "/drovik";
        if (is_regular_file(bundled + "/cli/drovik.mjs")) {
            return bundled;
        }
    }
    // A development build runs the console from the source tree.
    return std::string(built_in::shell_source_dir) + "/../..";
}

std::string build_label(const std::string& console_root) {
    const auto content = read_utf8_file(console_root + "/BUILD.json");
    if (!content) {
        return "dev";
    }
    const auto stamp = nlohmann::json::parse(*content, nullptr, false);
    if (!stamp.is_object() || !stamp.contains("commit") || !stamp["commit"].is_string()) {
        return "dev";
    }
    std::string label = stamp["commit"].get<std::string>();
    text::truncate_code_points(label, label_chars);
    return label;
}

} // namespace cv
