// Percent-encoding, percent-decoding, UTF-8 decoding and form (query) decoding.

#include "support/url.h"
#include "support/url_detail.h"

#include <array>

namespace cv::url::detail {

namespace {

using Sets = unsigned char;

constexpr Sets bit(EncodeSet s) {
    return static_cast<Sets>(s);
}

// For each byte, the sets that contain it. Each set is built from the one it extends.
constexpr std::array<Sets, 256> make_table() {
    std::array<Sets, 256> t{};
    const auto add = [&t](std::string_view chars, Sets sets) {
        for (char c : chars) {
            t[static_cast<unsigned char>(c)] |= sets;
        }
    };
    const Sets all = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) | bit(EncodeSet::query) |
                     bit(EncodeSet::special_query) | bit(EncodeSet::path) |
                     bit(EncodeSet::userinfo);
    for (int c = 0; c < 0x20; ++c) {
        t[c] = all;
    }
    for (int c = 0x7F; c < 0x100; ++c) {
        t[c] = all;
    }
    const Sets query_and_up = bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                              bit(EncodeSet::path) | bit(EncodeSet::userinfo);
    const Sets path_and_up = bit(EncodeSet::path) | bit(EncodeSet::userinfo);
    add(" \"<>", bit(EncodeSet::fragment) | query_and_up);
    add("`", bit(EncodeSet::fragment) | path_and_up);
    add("#", query_and_up);
    add("'", bit(EncodeSet::special_query));
    add("?^{}", path_and_up);
    add("/:;=@[\\]|", bit(EncodeSet::userinfo));
    return t;
}

constexpr std::array<Sets, 256> encode_table = make_table();

constexpr char hex_upper[] = "0123456789ABCDEF";

} // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    return (encode_table[c] & bit(set)) != 0;
}

void percent_encode(std::string& out, std::string_view bytes, EncodeSet set) {
    // Bytes outside the set are copied a run at a time.
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i;
        while (end < bytes.size() && !in_encode_set(static_cast<unsigned char>(bytes[end]), set)) {
            ++end;
        }
        out.append(bytes.substr(i, end - i));
        if (end == bytes.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(bytes[end]);
        const char escape[] = {'%', hex_upper[c >> 4], hex_upper[c & 0xF]};
        out.append(escape, sizeof escape);
        i = end + 1;
    }
}

int hex_value(int c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(bytes[i + 1]) &&
            is_ascii_hex_digit(bytes[i + 2])) {
            out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

std::string utf8_decode(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += bytes[i++];
            continue;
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
            out += replacement;
            ++i;
            continue;
        }
        // Only the first continuation byte has the narrowed range; a byte out of range ends
        // the sequence (one U+FFFD) and is looked at again as the start of the next one.
        std::size_t seen = 0;
        while (seen < needed && i + 1 + seen < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + 1 + seen]);
            if (b < lower || b > upper) {
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            ++seen;
        }
        if (seen == needed) {
            out.append(bytes.substr(i, needed + 1));
        } else {
            out += replacement;
        }
        i += seen + 1;
    }
    return out;
}

} // namespace cv::url::detail

namespace cv::url {

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    const auto decode = [](std::string_view part) {
        std::string plus_as_space(part);
        for (char& c : plus_as_space) {
            if (c == '+') {
                c = ' ';
            }
        }
        return detail::utf8_decode(detail::percent_decode(plus_as_space));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view sequence = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (sequence.empty()) {
            continue;
        }
        const std::size_t eq = sequence.find('=');
        const std::string_view name = sequence.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

std::map<std::string, std::string> form_map(std::string_view query) {
    std::map<std::string, std::string> map;
    for (auto& [name, value] : form_pairs(query)) {
        map.insert_or_assign(std::move(name), std::move(value));
    }
    return map;
}

} // namespace cv::url
