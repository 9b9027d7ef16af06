#pragma once

// The diagnostic log: "corvantine.log" in this platform's folder for state that outlives a run,
// "$XDG_STATE_HOME/corvantine/" (by default "~/.local/state/corvantine/"), rotated once to
// "corvantine.1.log" past 256 KiB. Every line's text is scrubbed of credentials first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The log's folder: "$XDG_STATE_HOME/corvantine" when that variable holds an absolute path (the
// base directory rules ignore a relative one), else "$HOME/.local/state/corvantine"; none
// without either.
std::optional<std::filesystem::path> log_directory();

// Appends one line "<seconds> <tag> <scrubbed text>". Never throws, never prints; every
// failure drops the line.
void append_log(std::string_view tag, std::string_view text) noexcept;

// Makes the exact `secret` (the console's per-launch secret, a linked key) "[redacted]" in every
// later line, whatever surrounds it. Values under 8 bytes are not taken.
void keep_out_of_log(std::string_view secret);

// The scrubbed form of a log text: control characters blanked, credentials "[redacted]",
// at most 500 characters plus "…".
std::string scrub_log_text(std::string_view text);

} // namespace cv
