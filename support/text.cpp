/*
 * Decodes, repairs, trims and shortens UTF-8 text. The other helpers get their code points from
 * one decoder, which moves forward at least one byte per call, so their loops end on malformed
 * input too.
 */
#include "support/text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cv::text {

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // The run of typographic spaces from U+2000 to U+200A.
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// `i` must be below the size of `s`, as the first byte is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // Stray continuation bytes and the leads C0, C1 and F5 to FF, which begin no valid
        // sequence.
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 for zero, as well as surrogates and values above
    // U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        append_utf8(out, next_code_point(s, i));
    }
    return out;
}

bool truncate_code_points(std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        next_code_point(s, i);
    }
    // Text of exactly `n` code points ends here uncut.
    if (i >= s.size()) {
        return false;
    }
    s.resize(i);
    return true;
}

// The result is a view into the caller's text. Malformed bytes decode to U+FFFD, which is not
// white space, so they stay.
std::string_view trim(std::string_view s) {
    auto leading_space = [&](std::size_t at, std::size_t& len) {
        std::size_t j = at;
        const char32_t cp = next_code_point(s, j);
        len = j - at;
        return is_unicode_white_space(cp);
    };
    std::size_t start = 0;
    std::size_t len = 0;
    while (start < s.size() && leading_space(start, len)) {
        start += len;
    }
    s.remove_prefix(start);
    // Walk forward once, remembering where the last non-space code point ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        if (!is_unicode_white_space(cp)) {
            end = i;
        }
    }
    return s.substr(0, end);
}

// A code point takes at most four bytes, so for 80 the first 324 bytes hold all that is kept and
// enough to notice a cut. A sequence split at byte 324 becomes U+FFFD, but past the part kept.
std::string excerpt(std::string_view s, std::size_t max_chars) {
    // Only the part that may be kept is decoded: the input may be megabytes.
    std::string out = to_valid_utf8(s.substr(0, std::min(s.size(), 4 * max_chars + 4)));
    if (truncate_code_points(out, max_chars)) {
        out += "…";
    }
    return out;
}

std::string json_string(std::string_view s) {
    // By default nlohmann's dump throws on invalid UTF-8, so the text is repaired first.
    return nlohmann::json(to_valid_utf8(s)).dump();
}

} // namespace cv::text
