#pragma once

// Where the console lives and what this build is called.

#include "shell/app.h"

#include <string>

namespace cv {

// The console root: "drovik" in the bundle's resources when it holds "cli/drovik.mjs", else the
// build-time source path followed by "../..".
std::string drovik_root(const App& app);

// The first 9 characters of BUILD.json's `commit`, or "dev".
std::string build_label(const std::string& console_root);

} // namespace cv
