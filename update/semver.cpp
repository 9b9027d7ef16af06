/*
 * Turns version text into a Version and back, and ranks two versions. parse_version cuts the text
 * from its end: build metadata, then the pre-release, then exactly three numbers, and one bad
 * field rejects the whole text. compare relies on the parser having refused leading zeros in
 * numeric pre-release identifiers, because it ranks those by length first.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace cv::update {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-';
    });
}

// A numeric field: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value beyond 64 bits, such as 18446744073709551616, is refused rather than wrapped.
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    while (true) {
        const auto dot = s.find('.');
        const auto part = s.substr(0, dot);
        // An empty part fails, so "1.0.0-" and "1.0.0-a..b" are refused. The leading-zero rule
        // covers only numeric pre-release parts: "01" is refused there but accepted as build
        // metadata, and "0a" passes in both.
        if (!is_identifier(part) ||
            (pre_release && is_digits(part) && part.size() > 1 && part.front() == '0')) {
            return std::nullopt;
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) {
            return out;
        }
        s = s.substr(dot + 1);
    }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers (they have no leading
// zeros, so a longer one is larger); others compare as ASCII text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_digits(a);
    const bool bn = is_digits(b);
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // "9" against "10" is settled by length, 1 against 2. Nothing is converted, so numbers too
    // long for 64 bits still rank correctly.
    if (an && a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::string Version::text() const {
    auto out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    const auto append = [&out](char lead, const std::vector<std::string>& parts) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // The parts "rc" and "1" with lead '-' give "-rc.1"; an empty list adds nothing.
            out += (i == 0 ? lead : '.') + parts[i];
        }
    };
    append('-', pre);
    append('+', build);
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // Cut off first because build metadata may contain a dash: "1.0.0+a-b" has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first dash separates and later ones belong to the identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto value = number(text.substr(0, dot));
        if (!value) {
            return std::nullopt;
        }
        *fields[i] = *value;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        if (const auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-rc is below
    // 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

} // namespace cv::update
