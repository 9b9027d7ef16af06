// Domain to ASCII: UTS #46 processing with the URL Standard's settings (nontransitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, no STD3 rules, no DNS lengths), on tables
// generated from the Unicode data by support/unicode/idna-tables.mjs.

#include "support/text.h"
#include "support/url_detail.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::url::detail {

namespace {

// A deviation counts as valid: processing is nontransitional.
enum class Idna : std::uint8_t { valid, disallowed, shifted, mapped };

struct IdnaStep {
    std::uint32_t first : 21;
    std::uint32_t length : 9;
    Idna status : 2;
    std::int32_t value;
};
static_assert(sizeof(IdnaStep) == 8);

enum class Bidi : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, other };
enum class Joining : std::uint8_t { none, L, D, R, T };

struct CharStep {
    char32_t first;
    Bidi bidi;
    Joining joining;
    std::uint8_t combining_class;
    bool mark;
};

struct Decomposition {
    char32_t from;
    char32_t first;
    char32_t second;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

#include "support/url_idna_tables.inc"

// Lookups rely on the order of the tables, and the step tables on covering every code point.
static_assert(idna_steps[0].first == 0 && char_steps[0].first == 0);
static_assert(std::ranges::is_sorted(idna_steps, {}, [](const IdnaStep& s) { return s.first; }) &&
              std::ranges::is_sorted(char_steps, {}, &CharStep::first) &&
              std::ranges::is_sorted(decompositions, {}, &Decomposition::from));
static_assert(std::ranges::is_sorted(compositions, {}, [](const Composition& c) {
    return std::pair(c.first, c.second);
}));

// The step that holds at `cp`: the last one whose first code point is not after it.
template <typename Step, std::size_t N> const Step& step_at(const Step (&steps)[N], char32_t cp) {
    return *std::prev(std::upper_bound(std::begin(steps), std::end(steps), cp,
                                       [](char32_t c, const Step& s) { return c < s.first; }));
}

const CharStep& props(char32_t cp) {
    return step_at(char_steps, cp);
}

std::unexpected<std::string> invalid(std::string_view why) {
    return fail("url_invalid: invalid domain (" + std::string(why) + ")");
}

bool is_ascii(std::u32string_view s) {
    return std::ranges::all_of(s, [](char32_t c) { return c < 0x80; });
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// --- Normalization Form C ----------------------------------------------------------------------

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t hangul_s = 0xAC00, hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr char32_t hangul_l_count = 19, hangul_v_count = 21, hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

void decompose(char32_t cp, std::u32string& out) {
    if (cp >= hangul_s && cp < hangul_s + hangul_s_count) {
        const char32_t s = cp - hangul_s;
        out += hangul_l + s / hangul_n_count;
        out += hangul_v + s % hangul_n_count / hangul_t_count;
        if (s % hangul_t_count != 0) {
            out += hangul_t + s % hangul_t_count;
        }
        return;
    }
    const auto* it = std::ranges::lower_bound(decompositions, cp, {}, &Decomposition::from);
    if (it == std::end(decompositions) || it->from != cp) {
        out += cp;
        return;
    }
    decompose(it->first, out);
    if (it->second != 0) {
        decompose(it->second, out);
    }
}

std::optional<char32_t> compose(char32_t first, char32_t second) {
    if (first >= hangul_l && first < hangul_l + hangul_l_count && second >= hangul_v &&
        second < hangul_v + hangul_v_count) {
        return hangul_s +
               ((first - hangul_l) * hangul_v_count + (second - hangul_v)) * hangul_t_count;
    }
    if (first >= hangul_s && first < hangul_s + hangul_s_count &&
        (first - hangul_s) % hangul_t_count == 0 && second > hangul_t &&
        second < hangul_t + hangul_t_count) {
        return first + (second - hangul_t);
    }
    const auto parts = [](const Composition& c) { return std::pair(c.first, c.second); };
    const auto* it = std::ranges::lower_bound(compositions, std::pair(first, second), {}, parts);
    if (it == std::end(compositions) || it->first != first || it->second != second) {
        return std::nullopt;
    }
    return it->composite;
}

// Canonical decomposition, marks put in canonical order, canonical composition. Only for text of
// valid code points (what mapping gives, and what a decoded label is checked to be first): the
// table holds only their decompositions.
std::u32string nfc(std::u32string_view text) {
    std::u32string s;
    s.reserve(text.size());
    for (char32_t cp : text) {
        decompose(cp, s);
    }
    const auto combining_class = [](char32_t cp) { return props(cp).combining_class; };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t end = i;
        while (end < s.size() && combining_class(s[end]) != 0) {
            ++end;
        }
        std::stable_sort(s.begin() + static_cast<std::ptrdiff_t>(i),
                         s.begin() + static_cast<std::ptrdiff_t>(end), [&](char32_t a, char32_t b) {
                             return combining_class(a) < combining_class(b);
                         });
        i = end + 1;
    }
    // Each code point either joins the last starter or is kept; a mark joins only when no mark
    // of its class or higher stands between them.
    std::size_t kept = 0;
    std::optional<std::size_t> starter;
    int last_class = 0;
    for (char32_t cp : s) {
        const int cls = combining_class(cp);
        if (starter && (last_class < cls || last_class == 0)) {
            if (const auto composite = compose(s[*starter], cp)) {
                s[*starter] = *composite;
                continue;
            }
        }
        if (cls == 0) {
            starter = kept;
        }
        last_class = cls;
        s[kept++] = cp;
    }
    s.resize(kept);
    return s;
}

// --- Punycode (RFC 3492) -----------------------------------------------------------------------

constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return static_cast<std::uint32_t>(k + (base - tmin + 1) * delta / (delta + skew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

// Counts over positions 0..n-1 in logarithmic time, so that neither direction of Punycode,
// which works by positions in a string that grows, costs quadratic time on a long label.
class Positions {
  public:
    explicit Positions(std::size_t n) : tree_(n + 1) {}

    void add(std::size_t position, int amount) {
        for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) {
            tree_[i] += amount;
        }
    }
    // The sum over positions before `end`.
    std::size_t before(std::size_t end) const {
        long sum = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1)) {
            sum += tree_[i];
        }
        return static_cast<std::size_t>(sum);
    }
    // The position where the sum so far reaches `rank` + 1 (counts are 0 or 1).
    std::size_t find(std::size_t rank) const {
        std::size_t position = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size()) {
            step *= 2;
        }
        for (; step > 0; step /= 2) {
            if (position + step < tree_.size() &&
                static_cast<std::size_t>(tree_[position + step]) <= rank) {
                position += step;
                rank -= static_cast<std::size_t>(tree_[position]);
            }
        }
        return position;
    }

  private:
    std::vector<long> tree_;
};

std::optional<std::u32string> punycode_decode(std::u32string_view input) {
    const std::size_t delimiter = input.rfind(U'-');
    const std::size_t basic = delimiter == std::u32string_view::npos ? 0 : delimiter;
    // Each code point after the basic ones is inserted at a position of the string so far.
    std::vector<std::pair<std::size_t, char32_t>> inserts;
    std::uint64_t n = 0x80, i = 0;
    std::uint32_t bias = 72;
    for (std::size_t in = basic > 0 ? basic + 1 : 0; in < input.size();) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) {
                return std::nullopt;
            }
            const char32_t c = input[in++];
            const std::uint32_t digit = c >= U'a' && c <= U'z'   ? c - U'a'
                                        : c >= U'0' && c <= U'9' ? c - U'0' + 26
                                                                 : base;
            if (digit >= base) {
                return std::nullopt;
            }
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (i > UINT32_MAX) {
                return std::nullopt;
            }
            if (digit < t) {
                break;
            }
            w *= base - t;
        }
        const std::uint64_t length = basic + inserts.size() + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        inserts.emplace_back(i, static_cast<char32_t>(n));
        ++i;
    }
    // Placed from the last insert back: each takes the free slot its position counts to, as
    // the later ones fill slots it would have been pushed past.
    const std::size_t size = basic + inserts.size();
    std::u32string out(size, U'\0');
    Positions open(size);
    for (std::size_t p = 0; p < size; ++p) {
        open.add(p, 1);
    }
    const auto place = [&](std::size_t rank, char32_t cp) {
        const std::size_t slot = open.find(rank);
        out[slot] = cp;
        open.add(slot, -1);
    };
    for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
        place(it->first, it->second);
    }
    for (std::size_t b = 0; b < basic; ++b) {
        place(0, input[b]);
    }
    return out;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
    std::string out;
    // The other code points by value, then position: the order they are encoded in.
    std::vector<std::pair<char32_t, std::size_t>> rest;
    Positions lower(input.size());
    for (std::size_t p = 0; p < input.size(); ++p) {
        if (input[p] < 0x80) {
            out += static_cast<char>(input[p]);
            lower.add(p, 1);
        } else {
            rest.emplace_back(input[p], p);
        }
    }
    std::ranges::sort(rest);
    const std::size_t basic = out.size();
    if (basic > 0) {
        out += '-';
    }
    const auto digit = [](std::uint64_t d) {
        return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
    };
    std::uint64_t n = 0x80, delta = 0, handled = basic;
    std::uint32_t bias = 72;
    for (std::size_t r = 0; r < rest.size();) {
        const char32_t m = rest[r].first;
        delta += (m - n) * (handled + 1);
        // Between two code points of this value, delta counts those of lower values.
        std::size_t from = 0;
        const std::size_t group = r;
        for (; r < rest.size() && rest[r].first == m; ++r) {
            const std::size_t p = rest[r].second;
            delta += lower.before(p) - lower.before(from);
            if (delta > UINT32_MAX) {
                return std::nullopt;
            }
            std::uint64_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = threshold(k, bias);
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
            from = p + 1;
        }
        delta += lower.before(input.size()) - lower.before(from) + 1;
        n = m + 1;
        for (std::size_t g = group; g < r; ++g) {
            lower.add(rest[g].second, 1);
        }
    }
    return out;
}

// --- Validity ----------------------------------------------------------------------------------

// RFC 5892's contexts for the joiners: after a virama, or (ZWNJ only) between a joining letter
// on each side, transparent letters aside.
bool joiners_in_context(std::u32string_view label) {
    const auto joins = [&](std::size_t i, Joining a, Joining b) {
        const Joining j = props(label[i]).joining;
        return j == a || j == b;
    };
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != U'\u200C' && label[i] != U'\u200D') {
            continue;
        }
        if (i > 0 && props(label[i - 1]).combining_class == 9) {
            continue;
        }
        if (label[i] == U'\u200D') {
            return false;
        }
        std::size_t before = i;
        while (before > 0 && props(label[before - 1]).joining == Joining::T) {
            --before;
        }
        std::size_t after = i + 1;
        while (after < label.size() && props(label[after]).joining == Joining::T) {
            ++after;
        }
        if (before == 0 || !joins(before - 1, Joining::L, Joining::D) || after == label.size() ||
            !joins(after, Joining::R, Joining::D)) {
            return false;
        }
    }
    return true;
}

bool is_right_to_left(char32_t cp) {
    const Bidi b = props(cp).bidi;
    return b == Bidi::R || b == Bidi::AL || b == Bidi::AN;
}

// RFC 5893's six conditions, which every label of a domain with right-to-left text meets.
bool meets_bidi_rule(std::u32string_view label) {
    if (label.empty()) {
        return true;
    }
    const Bidi first = props(label.front()).bidi;
    if (first != Bidi::L && first != Bidi::R && first != Bidi::AL) {
        return false;
    }
    const bool rtl = first != Bidi::L;
    bool en = false;
    bool an = false;
    Bidi last = first; // the last that is not a mark
    for (char32_t cp : label) {
        const Bidi b = props(cp).bidi;
        switch (b) {
        case Bidi::R:
        case Bidi::AL:
        case Bidi::AN:
            if (!rtl) {
                return false;
            }
            break;
        case Bidi::L:
            if (rtl) {
                return false;
            }
            break;
        case Bidi::EN:
        case Bidi::ES:
        case Bidi::CS:
        case Bidi::ET:
        case Bidi::ON:
        case Bidi::BN:
        case Bidi::NSM:
            break;
        case Bidi::other:
            return false;
        }
        en = en || b == Bidi::EN;
        an = an || b == Bidi::AN;
        if (b != Bidi::NSM) {
            last = b;
        }
    }
    if (rtl) {
        return (last == Bidi::R || last == Bidi::AL || last == Bidi::EN || last == Bidi::AN) &&
               !(en && an);
    }
    return last == Bidi::L || last == Bidi::EN;
}

// The validity criteria every label meets, besides the bidi rule (which looks at the whole
// domain). `decoded`: the label came from Punycode, so mapping and normalization did not make it.
Status check_label(std::u32string_view label, bool decoded) {
    for (char32_t cp : label) {
        if (step_at(idna_steps, cp).status != Idna::valid) {
            return invalid("code point not valid in a label");
        }
    }
    if (decoded && (label.find(U'.') != std::u32string_view::npos || label.starts_with(U"xn--") ||
                    nfc(label) != label)) {
        return invalid("Punycode label not in its mapped form");
    }
    if (!label.empty() && props(label.front()).mark) {
        return invalid("label begins with a combining mark");
    }
    if (!joiners_in_context(label)) {
        return invalid("joiner out of context");
    }
    return {};
}

} // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    if (std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // An ASCII domain is only lower-cased, even where a label looks like Punycode.
        if (domain.empty()) {
            return fail("url_invalid: empty host");
        }
        return ascii_lowercase(domain);
    }
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        const char32_t cp = text::next_code_point(domain, i);
        const IdnaStep& step = step_at(idna_steps, cp);
        switch (step.status) {
        case Idna::valid:
            mapped += cp;
            break;
        case Idna::disallowed:
            return invalid("disallowed code point");
        case Idna::shifted:
            mapped += static_cast<char32_t>(static_cast<std::int32_t>(cp) + step.value);
            break;
        case Idna::mapped:
            mapped.append(idna_mapping_pool + step.value, step.length);
            break;
        }
    }
    const std::u32string normalized = nfc(mapped);

    // Each label in its Unicode form, Punycode labels decoded.
    std::vector<std::u32string> labels;
    bool bidi_domain = false;
    for (std::size_t start = 0; start <= normalized.size();) {
        const std::size_t end = std::min(normalized.find(U'.', start), normalized.size());
        std::u32string label = normalized.substr(start, end - start);
        start = end + 1;
        const bool punycode = label.starts_with(U"xn--");
        if (punycode) {
            if (!is_ascii(label)) {
                return invalid("Punycode label with non-ASCII code points");
            }
            auto decoded = punycode_decode(std::u32string_view(label).substr(4));
            if (!decoded || decoded->empty() || is_ascii(*decoded)) {
                return invalid("invalid Punycode label");
            }
            label = std::move(*decoded);
        }
        if (auto checked = check_label(label, punycode); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        bidi_domain = bidi_domain || std::ranges::any_of(label, is_right_to_left);
        labels.push_back(std::move(label));
    }
    if (bidi_domain && !std::ranges::all_of(labels, meets_bidi_rule)) {
        return invalid("label breaks the bidi rule");
    }

    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::u32string& label = labels[i];
        if (i > 0) {
            out += '.';
        }
        if (is_ascii(label)) {
            for (char32_t c : label) {
                out += static_cast<char>(c);
            }
            continue;
        }
        const auto encoded = punycode_encode(label);
        if (!encoded) {
            return invalid("label too long for Punycode");
        }
        out += "xn--" + *encoded;
    }
    if (out.empty()) {
        return fail("url_invalid: empty host");
    }
    return out;
}

} // namespace cv::url::detail
