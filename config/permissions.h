#pragma once

// Which pages may invoke which commands. Shell commands are open to the shell's own pages;
// platform commands ("plugin:<group>|<command>") need a grant for the page's window.

#include <span>
#include <string_view>

namespace cv::permissions {

struct Grant {
    std::string_view command; // the invoke name
    std::string_view window;  // a glob pattern of window labels
};

// The built-in grants.
std::span<const Grant> grants();

// True when the page URL has the shell's own origin.
bool is_local_page(std::string_view page_url);

// Whether the main window may show a document from this URL: the shell's own origin, or one of
// the deployment's two remote origins. Everything else belongs in the default browser.
bool window_may_show(std::string_view page_url);

// The access decision for one invocation.
bool allowed(std::string_view invoke_name, std::string_view window_label,
             std::string_view page_url);

} // namespace cv::permissions
