// Domain to ASCII: international domain names through libidn2 (UTS #46 mapping, normalization
// and checks), with the URL Standard's settings where libidn2 applies IDNA2008's stricter ones.

#include "support/text.h"
#include "support/url_detail.h"

#include <algorithm>
#include <cstdint>
#include <idn2.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::url::detail {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

#include "support/url_idna_tables.inc"

template <std::size_t N> bool in_table(const Range (&table)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                      [](char32_t c, const Range& r) { return c < r.first; });
    return it != std::begin(table) && cp <= std::prev(it)->last;
}

// Symbols and punctuation UTS #46 accepts in labels and IDNA2008 does not.
bool is_valid_symbol(char32_t cp) {
    return in_table(valid_symbols, cp);
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

using Idn2String = std::unique_ptr<char, decltype(&idn2_free)>;

struct Idn2Result {
    int rc = IDN2_OK;
    std::string text;
};

Idn2Result to_ascii(std::string_view input) {
    const std::string z(input);
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(z.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    const Idn2String owned(raw, &idn2_free);
    return {rc, rc == IDN2_OK ? std::string(raw) : std::string()};
}

Idn2Result to_unicode(const std::string& ascii) {
    char* raw = nullptr;
    const int rc = idn2_to_unicode_8z8z(ascii.c_str(), &raw, 0);
    const Idn2String owned(raw, &idn2_free);
    return {rc, rc == IDN2_OK ? std::string(raw) : std::string()};
}

std::string idn2_failure(int rc) {
    return std::string("url_invalid: invalid domain (") + idn2_strerror_name(rc) + ")";
}

// RFC 3492 Punycode encoding of one label.
std::optional<std::string> punycode_encode(const std::u32string& input) {
    constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    const auto digit = [](std::uint64_t d) {
        return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
    };
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        }
    }
    const std::uint64_t basic = out.size();
    if (basic > 0) {
        out += '-';
    }
    std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
    while (handled < input.size()) {
        std::uint64_t m = UINT32_MAX;
        for (char32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) {
                ++delta;
            }
            if (c == n) {
                std::uint64_t q = delta;
                for (std::uint64_t k = base;; k += base) {
                    const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t) {
                        break;
                    }
                    out += digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit(q);
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
            if (delta > UINT32_MAX) {
                return std::nullopt;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

// The mapped, normalized form of a label libidn2 refused only for IDNA2008 rules the URL
// Standard does not apply: hyphens at the edges or in the third and fourth places, and symbols.
// Hyphens and such symbols map to themselves and never combine with their neighbours, so the
// pieces between them go through libidn2 on their own and the label is encoded here.
Result<std::string> label_in_pieces_to_ascii(std::string_view label) {
    std::u32string mapped;
    std::string piece;
    const auto flush_piece = [&]() -> Status {
        if (piece.empty()) {
            return {};
        }
        auto ascii = to_ascii(piece);
        piece.clear();
        if (ascii.rc != IDN2_OK) {
            return fail(idn2_failure(ascii.rc));
        }
        const auto unicode = to_unicode(ascii.text);
        if (unicode.rc != IDN2_OK) {
            return fail(idn2_failure(unicode.rc));
        }
        for (std::size_t i = 0; i < unicode.text.size();) {
            mapped += text::next_code_point(unicode.text, i);
        }
        return {};
    };
    for (std::size_t i = 0; i < label.size();) {
        const std::size_t start = i;
        const char32_t cp = text::next_code_point(label, i);
        if (cp != U'-' && !is_valid_symbol(cp)) {
            piece.append(label.substr(start, i - start));
            continue;
        }
        if (auto flushed = flush_piece(); !flushed) {
            return std::unexpected(std::move(flushed.error()));
        }
        mapped += cp;
    }
    if (auto flushed = flush_piece(); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    if (mapped.find(U'.') != std::u32string::npos) {
        return fail("url_invalid: invalid domain (label maps to more than one label)");
    }
    if (mapped.starts_with(U"xn--")) {
        return fail("url_invalid: invalid domain (label begins with xn--)");
    }
    if (std::all_of(mapped.begin(), mapped.end(), [](char32_t c) { return c < 0x80; })) {
        std::string ascii;
        for (char32_t c : mapped) {
            ascii += static_cast<char>(c);
        }
        return ascii;
    }
    auto encoded = punycode_encode(mapped);
    if (!encoded) {
        return fail("url_invalid: invalid domain (label too long)");
    }
    return "xn--" + *encoded;
}

bool is_label_separator(char32_t cp) {
    return cp == U'.' || cp == U'\u3002' || cp == U'\uFF0E' || cp == U'\uFF61';
}

// One label at a time, for a domain libidn2 refused as a whole for a rule the URL Standard
// does not apply: ASCII labels are only lower-cased (no hyphen or length rules), and labels
// with hyphens or symbols are mapped in pieces.
Result<std::string> labels_to_ascii(std::string_view domain) {
    std::string out;
    std::size_t label_start = 0;
    for (std::size_t i = 0;;) {
        const std::size_t label_end = i;
        const bool at_end = i >= domain.size();
        if (!at_end && !is_label_separator(text::next_code_point(domain, i))) {
            continue;
        }
        const std::string_view label = domain.substr(label_start, label_end - label_start);
        if (is_ascii(label) && !starts_with_ace_prefix(label)) {
            out += ascii_lowercase(label);
        } else if (auto ascii = to_ascii(label); ascii.rc == IDN2_OK) {
            out += ascii.text;
        } else if (ascii.rc == IDN2_HYPHEN_STARTEND || ascii.rc == IDN2_2HYPHEN ||
                   ascii.rc == IDN2_DISALLOWED) {
            auto converted = label_in_pieces_to_ascii(label);
            if (!converted) {
                return converted;
            }
            out += *converted;
        } else {
            return fail(idn2_failure(ascii.rc));
        }
        if (at_end) {
            return out;
        }
        out += '.';
        label_start = i;
    }
}

// The bidi rule across labels. libidn2 applies it only inside a label that has right-to-left
// characters, but in a domain with any, every label must follow it. Beyond what libidn2 checked,
// that comes down to the ends of each label: no hyphen or symbol at either end, and an ASCII
// label must begin with a letter and end with a letter or digit.
Status check_bidi_across_labels(std::string_view ascii_domain) {
    std::vector<std::string> labels;
    bool bidi = false;
    for (std::size_t start = 0; start <= ascii_domain.size();) {
        const std::size_t dot = std::min(ascii_domain.find('.', start), ascii_domain.size());
        const std::string label(ascii_domain.substr(start, dot - start));
        start = dot + 1;
        if (!starts_with_ace_prefix(label)) {
            labels.push_back(label);
            continue;
        }
        auto unicode = to_unicode(label);
        if (unicode.rc != IDN2_OK) {
            return fail(idn2_failure(unicode.rc));
        }
        for (std::size_t i = 0; i < unicode.text.size() && !bidi;) {
            bidi = in_table(right_to_left, text::next_code_point(unicode.text, i));
        }
        labels.push_back(std::move(unicode.text));
    }
    if (!bidi) {
        return {};
    }
    const auto bad_end = [](char32_t cp, bool first) {
        if (cp < 0x80) {
            const auto c = static_cast<int>(cp);
            return !(is_ascii_alpha(c) || (!first && is_ascii_digit(c)));
        }
        return is_valid_symbol(cp);
    };
    for (const std::string& label : labels) {
        if (label.empty()) {
            continue;
        }
        std::size_t i = 0;
        const char32_t first = text::next_code_point(label, i);
        char32_t last = first;
        // A label that begins left-to-right holds no right-to-left character at all.
        const bool left_to_right = !in_table(right_to_left, first);
        bool mixed = false;
        while (i < label.size()) {
            last = text::next_code_point(label, i);
            mixed = mixed || (left_to_right && in_table(right_to_left, last));
        }
        if (bad_end(first, true) || bad_end(last, false) || mixed) {
            return fail("url_invalid: invalid domain (label breaks the bidi rule)");
        }
    }
    return {};
}

} // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    if (is_ascii(domain)) {
        // An ASCII domain is only lower-cased, even where a label looks like Punycode.
        if (domain.empty()) {
            return fail("url_invalid: empty host");
        }
        return ascii_lowercase(domain);
    }
    if (domain.find('\0') != std::string_view::npos) {
        // libidn2 reads C strings: the rest would be lost instead of refused.
        return fail("url_invalid: forbidden code point in domain");
    }
    std::string out;
    if (auto whole = to_ascii(domain); whole.rc == IDN2_OK) {
        out = std::move(whole.text);
    } else if (whole.rc == IDN2_HYPHEN_STARTEND || whole.rc == IDN2_2HYPHEN ||
               whole.rc == IDN2_DISALLOWED || whole.rc == IDN2_TOO_BIG_LABEL ||
               whole.rc == IDN2_TOO_BIG_DOMAIN) {
        auto labels = labels_to_ascii(domain);
        if (!labels) {
            return labels;
        }
        out = std::move(*labels);
    } else {
        return fail(idn2_failure(whole.rc));
    }
    if (out.empty()) {
        return fail("url_invalid: empty host");
    }
    if (auto bidi = check_bidi_across_labels(out); !bidi) {
        return std::unexpected(std::move(bidi.error()));
    }
    return out;
}

} // namespace cv::url::detail
