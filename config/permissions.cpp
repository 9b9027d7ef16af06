/*
 * Decides which pages the main window may show and which commands a page may invoke. Both
 * decisions start from the same exact-origin test for the shell's own pages. Showing is the wider
 * right: a page from one of the two configured remote origins may be displayed, yet every
 * invocation from it is refused. For a local page, commands without the plugin prefix pass at
 * once, while the others are looked up in a fixed compile-time table by name and window label.
 * Nothing here changes at run time.
 */
#include "config/permissions.h"

#include "config/built_in.h"
#include "support/url.h"

#include <array>
#include <fnmatch.h>
#include <string>

namespace cv::permissions {
namespace {

// Adjacent string literals are joined by the compiler, so ("app", "version") becomes
// "plugin:app|version". Both arguments must therefore be literals. Each grant made this way
// applies to the window label "main".
#define CV_GRANT(group, command)                                                                   \
    Grant {                                                                                        \
        "plugin:" group "|" command, "main"                                                        \
    }

// This is an allow list: a plugin command that has no row here is refused. A new platform command
// needs its own row before a page can call it, because names are compared whole and only the
// window part is a pattern.
constexpr auto table = std::to_array<Grant>({
    CV_GRANT("app", "bundle_type"),
    CV_GRANT("app", "identifier"),
    CV_GRANT("app", "name"),
    CV_GRANT("app", "register_listener"),
    CV_GRANT("app", "remove_listener"),
    CV_GRANT("app", "supports_multiple_windows"),
    CV_GRANT("app", "version"),
    CV_GRANT("app", "shell_version"),
    CV_GRANT("dialog", "open"),
    CV_GRANT("event", "emit"),
    CV_GRANT("event", "emit_to"),
    CV_GRANT("event", "listen"),
    CV_GRANT("event", "unlisten"),
    CV_GRANT("image", "from_bytes"),
    CV_GRANT("image", "from_path"),
    CV_GRANT("image", "new"),
    CV_GRANT("image", "rgba"),
    CV_GRANT("image", "size"),
    CV_GRANT("menu", "append"),
    CV_GRANT("menu", "create_default"),
    CV_GRANT("menu", "get"),
    CV_GRANT("menu", "insert"),
    CV_GRANT("menu", "is_checked"),
    CV_GRANT("menu", "is_enabled"),
    CV_GRANT("menu", "items"),
    CV_GRANT("menu", "new"),
    CV_GRANT("menu", "popup"),
    CV_GRANT("menu", "prepend"),
    CV_GRANT("menu", "remove"),
    CV_GRANT("menu", "remove_at"),
    CV_GRANT("menu", "set_accelerator"),
    CV_GRANT("menu", "set_as_app_menu"),
    CV_GRANT("menu", "set_as_help_menu_for_nsapp"),
    CV_GRANT("menu", "set_as_window_menu"),
    CV_GRANT("menu", "set_as_windows_menu_for_nsapp"),
    CV_GRANT("menu", "set_checked"),
    CV_GRANT("menu", "set_enabled"),
    CV_GRANT("menu", "set_icon"),
    CV_GRANT("menu", "set_text"),
    CV_GRANT("menu", "text"),
    CV_GRANT("notification", "is_permission_granted"),
    CV_GRANT("notification", "notify"),
    CV_GRANT("notification", "remove_active"),
    CV_GRANT("notification", "request_permission"),
    CV_GRANT("path", "basename"),
    CV_GRANT("path", "dirname"),
    CV_GRANT("path", "extname"),
    CV_GRANT("path", "is_absolute"),
    CV_GRANT("path", "join"),
    CV_GRANT("path", "normalize"),
    CV_GRANT("path", "resolve"),
    CV_GRANT("path", "resolve_directory"),
    CV_GRANT("resources", "close"),
    CV_GRANT("tray", "get_by_id"),
    CV_GRANT("tray", "new"),
    CV_GRANT("tray", "remove_by_id"),
    CV_GRANT("tray", "set_icon"),
    CV_GRANT("tray", "set_icon_as_template"),
    CV_GRANT("tray", "set_icon_with_as_template"),
    CV_GRANT("tray", "set_menu"),
    CV_GRANT("tray", "set_show_menu_on_left_click"),
    CV_GRANT("tray", "set_temp_dir_path"),
    CV_GRANT("tray", "set_title"),
    CV_GRANT("tray", "set_tooltip"),
    CV_GRANT("tray", "set_visible"),
    CV_GRANT("webview", "get_all_webviews"),
    CV_GRANT("webview", "internal_toggle_devtools"),
    CV_GRANT("webview", "webview_position"),
    CV_GRANT("webview", "webview_size"),
    CV_GRANT("window", "activity_name"),
    CV_GRANT("window", "available_monitors"),
    CV_GRANT("window", "current_monitor"),
    CV_GRANT("window", "cursor_position"),
    CV_GRANT("window", "get_all_windows"),
    CV_GRANT("window", "inner_position"),
    CV_GRANT("window", "inner_size"),
    CV_GRANT("window", "internal_toggle_maximize"),
    CV_GRANT("window", "is_always_on_top"),
    CV_GRANT("window", "is_closable"),
    CV_GRANT("window", "is_decorated"),
    CV_GRANT("window", "is_enabled"),
    CV_GRANT("window", "is_focused"),
    CV_GRANT("window", "is_fullscreen"),
    CV_GRANT("window", "is_maximizable"),
    CV_GRANT("window", "is_maximized"),
    CV_GRANT("window", "is_minimizable"),
    CV_GRANT("window", "is_minimized"),
    CV_GRANT("window", "is_resizable"),
    CV_GRANT("window", "is_visible"),
    CV_GRANT("window", "monitor_from_point"),
    CV_GRANT("window", "outer_position"),
    CV_GRANT("window", "outer_size"),
    CV_GRANT("window", "primary_monitor"),
    CV_GRANT("window", "scale_factor"),
    CV_GRANT("window", "scene_identifier"),
    CV_GRANT("window", "start_dragging"),
    CV_GRANT("window", "theme"),
    CV_GRANT("window", "title"),
});

#undef CV_GRANT

constexpr std::string_view plugin_prefix = "plugin:";

} // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const Grant> grants() {
    return table;
}

bool is_local_page(std::string_view page_url) {
    // Exactly the origin: "corvantine-app://localhost.example" is another origin.
    if (!page_url.starts_with(built_in::app_origin)) {
        return false;
    }
    // After the origin, only the end of the text or the start of a path, query or fragment may
    // follow. With "/index.html" left over the page is local; with ":8080" or ".example" it is
    // not.
    const auto rest = page_url.substr(built_in::app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool window_may_show(std::string_view page_url) {
    if (is_local_page(page_url)) {
        return true;
    }
    const auto page = url::parse(page_url);
    // Other schemes are turned away before any origin is compared, and so is a URL that does not
    // parse.
    if (!page || (page->scheme != "https" && page->scheme != "http")) {
        return false;
    }
    // Whole origins are compared rather than text prefixes, so the path and query of the page play
    // no part, and a host that merely begins like a configured one does not match.
    const std::string origin = page->origin();
    for (const std::string_view remote :
         {built_in::default_remote_origin, built_in::alternate_remote_origin}) {
        const auto parsed = url::parse(remote);
        // A configured origin that does not parse matches nothing; the other one is still tried.
        if (parsed && parsed->origin() == origin) {
            return true;
        }
    }
    return false;
}

bool allowed(std::string_view invoke_name, std::string_view window_label,
             std::string_view page_url) {
    // This test comes first because the next one lets through any name without the plugin prefix.
    // In the other order, a remote page could invoke the shell's own commands.
    if (!is_local_page(page_url)) {
        return false;
    }
    if (!invoke_name.starts_with(plugin_prefix)) {
        return true;
    }
    // fnmatch needs null-terminated text, which a string_view does not promise, hence the copies
    // here and in the loop.
    const std::string label(window_label);
    // The label "main" may invoke "plugin:dialog|open", since a row has that name and its pattern
    // matches. The label "settings" finds the same row but fails the pattern, and
    // "plugin:dialog|save" has no row, so both end in false.
    for (const auto& grant : table) {
        if (grant.command == invoke_name &&
            fnmatch(std::string(grant.window).c_str(), label.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace cv::permissions
