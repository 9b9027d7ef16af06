#pragma once

// Small text helpers shared by the subsystems.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::text {

// Removes ASCII whitespace (and Unicode White_Space code points) from both ends.
std::string_view trim(std::string_view s);

// Decodes one UTF-8 scalar value at `i`, advancing `i`. Invalid or truncated sequences give
// U+FFFD and advance by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends `cp` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The input with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The first `n` Unicode scalar values of `s` (all of it when shorter); returns whether it cut.
bool truncate_code_points(std::string& s, std::size_t n);

bool is_unicode_white_space(char32_t cp);

// Outside input quoted in an error text: at most `max_chars` Unicode scalar values of it, with
// "…" when cut, so that a huge input never makes a huge error.
std::string excerpt(std::string_view s, std::size_t max_chars = 80);

// `s` as a JSON string literal, quotes included.
std::string json_string(std::string_view s);

} // namespace cv::text
