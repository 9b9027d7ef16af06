// The URL Standard's percent-encode sets and form (query) decoding.

#include "support/percent.h"
#include "support/text.h"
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
    // The fragment set stays out of this mask because it is no subset of the query sets: '#'
    // belongs to query, path and userinfo but not to fragment.
    const Sets query_and_up = bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                              bit(EncodeSet::path) | bit(EncodeSet::userinfo);
    const Sets path_and_up = bit(EncodeSet::path) | bit(EncodeSet::userinfo);
    add(" \"<>", bit(EncodeSet::fragment) | query_and_up);
    // The backquote is in the fragment and path sets but in neither query set, so it needs a mask
    // that skips both.
    add("`", bit(EncodeSet::fragment) | path_and_up);
    add("#", query_and_up);
    // Only the query of a special scheme escapes the apostrophe: "it's" becomes "it%27s" there and
    // stays as written under the plain query set.
    add("'", bit(EncodeSet::special_query));
    add("?^{}", path_and_up);
    add("/:;=@[\\]|", bit(EncodeSet::userinfo));
    return t;
}

constexpr std::array<Sets, 256> encode_table = make_table();

} // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    return (encode_table[c] & bit(set)) != 0;
}

void percent_encode(std::string& out, std::string_view bytes, EncodeSet set) {
    // The predicate tells the encoder which bytes to keep, hence the negation of set membership.
    percent::encode(out, bytes, [set](unsigned char c) { return !in_encode_set(c, set); });
}

} // namespace cv::url::detail

namespace cv::url {

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    const auto decode = [](std::string_view part) {
        // '+' is replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
        // gives "a b+c".
        std::string plus_as_space(part);
        for (char& c : plus_as_space) {
            if (c == '+') {
                c = ' ';
            }
        }
        return text::to_valid_utf8(percent::decode(plus_as_space));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    // Splitting works on the raw text and decoding comes after it, so "%26" and "%3D" end up as
    // '&' and '=' inside a name or value.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view sequence = query.substr(0, amp);
        // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (sequence.empty()) {
            continue;
        }
        // The first '=' splits: "a=b=c" gives "a" and "b=c", while "a" alone gets an empty value.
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
