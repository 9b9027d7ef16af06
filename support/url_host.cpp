// Hosts: IPv6 and IPv4 addresses (with their serializations), opaque hosts and domains.

#include "support/percent.h"
#include "support/text.h"
#include "support/url_detail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace cv::url::detail {

namespace {

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// A '%' still present after decoding is refused: "%2541" decodes once to "%41", which fails here.
bool is_forbidden_domain_code_point(char c) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character.
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u < 0x20 || c == '%' || u == 0x7F;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. `piece` is the index of the next piece to fill, and
// `compress` the index just after the "::", where the pieces following it begin.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives -1, which no byte can equal, so the lookahead below needs no
    // bounds checks.
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        // The "::" takes one index itself, left at zero, so it stands for at least one zero piece.
        compress = ++piece;
    }
    while (at(p) != -1) {
        // Guards the writes to `address` and also refuses a "::" after eight full pieces.
        if (piece == 8) {
            return std::nullopt;
        }
        // The separator after a piece is already consumed below, so a ':' here is the second of a
        // "::", which may occur once.
        if (at(p) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Four digits at most keep the value within 16 bits; a fifth is left unread and fails the
        // separator check below.
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 0x10 + static_cast<unsigned>(percent::hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0 || piece > 6) {
                return std::nullopt;
            }
            // The digits were read as hex, so step back and read them again as decimal.
            p -= length;
            int numbers_seen = 0;
            while (at(p) != -1) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) {
                        return std::nullopt;
                    }
                    ++p;
                }
                if (!is_ascii_digit(at(p))) {
                    return std::nullopt;
                }
                std::optional<unsigned> ipv4_piece;
                while (is_ascii_digit(at(p))) {
                    const auto digit = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = digit;
                    } else if (*ipv4_piece == 0) {
                        // A digit after a leading zero is refused: "0" is fine, "01" is not.
                        return std::nullopt;
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + digit;
                    }
                    // Checked after each digit, so a long run of digits fails before the value can
                    // overflow.
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                // Two numbers share a piece: "1.2" gives 0x01 * 0x100 + 0x02 = 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' may not end the address; in "1::" another ':' follows, so it passes.
            if (at(p) == -1) {
                return std::nullopt;
            }
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Move the pieces after the "::" to the end.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t best_start = 8;
    // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
    // keeps the first of equal runs. A best_start of 8 means no run.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written its ':', so one more completes the
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            // Stops one short of the run's end, as the loop's own increment steps over the last
            // piece.
            i += best_length - 1;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            // Leading zeros are dropped but the last digit is always written, so 0x00a0 gives "a0"
            // and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// An IPv4 part: decimal, "0x" hex or "0" octal. Values past 2^32 saturate: they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // A bare "0x" leaves no digits and counts as 0, while a lone "0" is read as decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const bool ok = radix == 16  ? is_ascii_hex_digit(c)
                        : radix == 8 ? c >= '0' && c <= '7'
                                     : is_ascii_digit(c);
        if (!ok) {
            return std::nullopt;
        }
        // The cap of 2^40 leaves room for the next multiplication by 16 in 64 bits, and is still
        // above every limit that parse_ipv4 tests.
        value = std::min<std::uint64_t>(
            value * radix + static_cast<unsigned>(percent::hex_value(c)), std::uint64_t{1} << 40);
    }
    return value;
}

// The parts of a would-be IPv4 address, without a single trailing empty part.
std::string_view without_trailing_dot(std::string_view input) {
    // A lone "." is kept, and only one dot goes: "1.2.3.4.." still ends in an empty part and so
    // does not count as ending in a number.
    if (input.size() > 1 && input.back() == '.') {
        input.remove_suffix(1);
    }
    return input;
}

bool ends_in_a_number(std::string_view input) {
    input = without_trailing_dot(input);
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // Digits alone are enough, even when they are no valid number: "a.09" is bad octal, yet it
    // must go to parse_ipv4 and fail there instead of passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    input = without_trailing_dot(input);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        const std::size_t dot = input.find('.');
        // Tested before the part is stored, so a fifth part never reaches the array.
        if (count == 4) {
            return fail("url_invalid: IPv4 address with more than four parts");
        }
        const auto number = parse_ipv4_number(input.substr(0, dot));
        if (!number) {
            return fail("url_invalid: invalid IPv4 address");
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return fail("url_invalid: IPv4 address part out of range");
        }
    }
    const std::uint64_t last = numbers[count - 1];
    // The last part fills all the bytes the others leave: with two parts the limit is 2^24, with
    // four it is 2^8.
    if (last >= std::uint64_t{1} << (8 * (5 - count))) {
        return fail("url_invalid: IPv4 address part out of range");
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// '%' is neither forbidden here nor in the C0 control set, so existing escapes stay as written. An
// empty host comes back empty, without an error.
Result<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) {
            return fail("url_invalid: forbidden code point in host");
        }
    }
    std::string out;
    percent_encode(out, input, EncodeSet::c0_control);
    return out;
}

} // namespace

Result<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        // This also catches a lone "[", so the length input.size() - 2 below cannot wrap.
        if (input.back() != ']') {
            return fail("url_invalid: unclosed IPv6 address");
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return fail("url_invalid: invalid IPv6 address");
        }
        return serialize_ipv6(*address);
    }
    // Comes after the bracket test, so IPv6 addresses are parsed and normalized for every scheme.
    if (opaque) {
        return parse_opaque_host(input);
    }
    // Most hosts have no escapes and no non-ASCII bytes: nothing to decode.
    const bool plain = std::ranges::none_of(
        input, [](char c) { return c == '%' || static_cast<unsigned char>(c) >= 0x80; });
    // Decoded bytes may be invalid UTF-8, and domain_to_ascii requires valid text, so they are
    // repaired in between.
    auto ascii = plain ? domain_to_ascii(input)
                       : domain_to_ascii(text::to_valid_utf8(percent::decode(input)));
    if (!ascii) {
        return ascii;
    }
    // Checked on the converted name because decoding can bring in delimiters: "a%2Fb" becomes
    // "a/b" and must fail.
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(c)) {
            return fail("url_invalid: forbidden code point in domain");
        }
    }
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

} // namespace cv::url::detail
