#pragma once

// The install identity: the identifier of this installation that the local console service
// writes into the user's data home. The shell only reads it, to send with update checks.

#include <optional>
#include <string>

namespace cv {

// "install-id" in DROVIK_HOME, or in ".drovik" under HOME; nothing when neither variable is
// usable or the file is missing, unreadable or not one identifier of 8 to 128 characters from
// A-Z, a-z, 0-9, "-" and "_". Never fails.
std::optional<std::string> read_install_id();

} // namespace cv
