#include "config/config.h"

#include "config/built_in.h"
#include "config/version.h"
#include "support/text.h"

namespace cv {

namespace {
// The release path and query that follow each remote origin; the release check fills the
// placeholders. The last path segment names this kind of desktop shell.
constexpr std::string_view release_path =
    "/api/desktop-release/drovik"
    "?target={{target}}&arch={{arch}}&current_version={{current_version}}";
} // namespace

Config build_config() {
    Config c;
    c.product_name = std::string(built_in::product_name);
    c.version = std::string(built_in::version);
    c.description = std::string(built_in::description);
    c.bundle_id = std::string(built_in::bundle_id);
    c.main_window = WindowConfig{
        .label = "main",
        .first_page = "/orchestrators/terminal",
        .title = std::string(built_in::product_name),
        .width = 1280,
        .height = 860,
        .min_width = 390,
        .min_height = 620,
    };
    c.default_remote_origin = std::string(built_in::default_remote_origin);
    c.alternate_remote_origin = std::string(built_in::alternate_remote_origin);
    c.release_endpoints = {c.default_remote_origin + std::string(release_path),
                           c.alternate_remote_origin + std::string(release_path)};
    return c;
}

std::string_view release_key() {
    return text::trim(built_in::release_public_key);
}

} // namespace cv
