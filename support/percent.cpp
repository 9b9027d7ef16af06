/*
 * Turns bytes into hexadecimal or percent-encoded text and back: decode tries escape_at at each
 * position it reaches, escape_at leaves the digits to hex_value, and encode_unreserved supplies
 * the header's encode with the test for bytes that stay.
 */
#include "support/percent.h"

namespace cv::percent {

int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds upper case onto lower case: 'F' is 0x46, becomes 0x66 ('f') and gives
    // 15.
    const int lower = c | 0x20;
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::string to_hex(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::optional<unsigned char> escape_at(std::string_view s, std::size_t i) {
    // Both digits must lie inside `s`, so "%4" at the end is no escape.
    if (i + 2 >= s.size() || s[i] != '%') {
        return std::nullopt;
    }
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(hi * 16 + lo);
}

std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (const auto byte = escape_at(s, i)) {
            out += static_cast<char>(*byte);
            // The loop's own step passes the third character. Decoded bytes are not read again:
            // "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string encode_unreserved(std::string_view bytes, std::string_view also_keep) {
    std::string out;
    out.reserve(bytes.size());
    encode(out, bytes, [also_keep](unsigned char c) {
        const int lower = c | 0x20;
        return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' ||
               also_keep.find(static_cast<char>(c)) != std::string_view::npos;
    });
    return out;
}

} // namespace cv::percent
