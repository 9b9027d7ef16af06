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
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// The sequence that starts at `i`: its length and whether it is well formed. An ill-formed one
// is its maximal subpart (the Encoding Standard's decoder), to be replaced by one U+FFFD.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequence_at(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        lower = lead == 0xE0 ? 0xA0 : lower;
        upper = lead == 0xED ? 0x9F : upper;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        lower = lead == 0xF0 ? 0x90 : lower;
        upper = lead == 0xF4 ? 0x8F : upper;
    } else {
        return {1, false};
    }
    // Only the first continuation byte has the narrowed range (no overlong forms, surrogates or
    // values above U+10FFFF); a byte out of range ends the subpart and starts the next sequence.
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + 1 + seen]);
        if (b < lower || b > upper) {
            break;
        }
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    return {seen + 1, seen == needed};
}

} // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto [length, valid] = sequence_at(s, i);
    const auto lead = static_cast<unsigned char>(s[i]);
    i += length;
    if (!valid) {
        return 0xFFFD;
    }
    if (length == 1) {
        return lead;
    }
    char32_t cp = lead & (0x7Fu >> length);
    for (std::size_t k = length - 1; k > 0; --k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i - k]) & 0x3Fu);
    }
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
        const auto [length, valid] = sequence_at(s, i);
        out.append(valid ? s.substr(i, length) : std::string_view("\xEF\xBF\xBD"));
        i += length;
    }
    return out;
}

bool truncate_code_points(std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        next_code_point(s, i);
    }
    if (i >= s.size()) {
        return false;
    }
    s.resize(i);
    return true;
}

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

std::string excerpt(std::string_view s, std::size_t max_chars) {
    // Only the part that may be kept is decoded: the input may be megabytes.
    std::string out = to_valid_utf8(s.substr(0, std::min(s.size(), 4 * max_chars + 4)));
    if (truncate_code_points(out, max_chars)) {
        out += "…";
    }
    return out;
}

std::string json_string(std::string_view s) {
    return nlohmann::json(to_valid_utf8(s)).dump();
}

} // namespace cv::text
