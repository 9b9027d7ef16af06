#pragma once

// The configuration record: every value the shell is built with. Built once at start-up on a
// thread of its own and read-only afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

struct WindowConfig {
    std::string label;
    std::string first_page; // a path of the built-in front end
    std::string title;
    std::uint32_t width = 0; // logical points
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focus = true;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string description;
    std::string bundle_id;
    WindowConfig main_window;
    // Release endpoint templates, in the order they are tried.
    std::vector<std::string> release_endpoints;
    std::string default_remote_origin;
    std::string alternate_remote_origin;
};

Config build_config();

// The built-in release public key with surrounding whitespace removed; empty means this build
// has no in-app update.
std::string_view release_key();

} // namespace cv
