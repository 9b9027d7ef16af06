#pragma once

// Building blocks of the URL parser shared by its source files; not for use elsewhere.

#include "support/result.h"

#include <string>
#include <string_view>

namespace cv::url::detail {

// The percent-encode sets of the URL Standard. Every byte of a non-ASCII code point is in all
// of them, so encoding a UTF-8 string byte by byte is the same as encoding it by code point.
enum class EncodeSet : unsigned char {
    c0_control = 1,
    fragment = 2,
    query = 4,
    special_query = 8,
    path = 16,
    userinfo = 32,
};

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `bytes` to `out`, each byte in `set` as "%XX" (upper-case hex).
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set);

inline bool is_ascii_alpha(int c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// The host parser: the serialized host (a domain, "[v6]", dotted IPv4 or an opaque host).
// `opaque` is set for URLs of non-special schemes.
Result<std::string> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with UTS #46 non-transitional processing (CheckHyphens off, CheckBidi and
// CheckJoiners on, STD3 rules and DNS lengths not enforced). `domain` is valid UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

} // namespace cv::url::detail
