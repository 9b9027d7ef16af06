#pragma once

// The diagnostic log: "Library/Logs/Corvantine/corvantine.log" under HOME, rotated once to
// "corvantine.1.log" past 256 KiB. Every line's text is scrubbed of credentials first.

#include <string>
#include <string_view>

namespace cv {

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
