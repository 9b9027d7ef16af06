/*
 * Checks a release manifest member by member and stops at the first that does not fit, so a
 * Manifest is handed out only when its checks have passed. The small readers return either a value
 * or a finished error text for read_manifest to use. A result has either `platforms` or `package`
 * set, not both, and check_release relies on that.
 */
#include "update/manifest.h"

#include "support/text.h"

#include <string_view>

namespace cv::update {

namespace {

using nlohmann::json;

std::unexpected<std::string> unfit(const std::string& what) {
    return fail("invalid release manifest: " + what);
}

// An optional text member: absent and null both mean none.
Result<std::optional<std::string>> optional_text(const json& object, const std::string& name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    if (!it->is_string()) {
        return unfit("`" + name + "` must be a string");
    }
    return it->get<std::string>();
}

// `where` is the prefix for messages: with `platforms.linux-x86_64.` a missing url is reported as
// `platforms.linux-x86_64.url`. For the top level it is empty.
Result<PackageEntry> read_entry(const json& object, const std::string& where) {
    const auto url = object.find("url");
    const auto signature = object.find("signature");
    if (url == object.end() || !url->is_string()) {
        return unfit("`" + where + "url` must be a string");
    }
    if (signature == object.end() || !signature->is_string()) {
        return unfit("`" + where + "signature` must be a string");
    }
    return PackageEntry{url->get<std::string>(), signature->get<std::string>()};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `text` starts with `shape`, where "d" stands for a digit and "T" for "T" or "t".
bool starts_with_shape(std::string_view text, std::string_view shape) {
    if (text.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        const bool fits = shape[i] == 'd'   ? is_digit(c)
                          : shape[i] == 'T' ? (c == 'T' || c == 't')
                                            : c == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// 2025-06-01T12:00:00Z, with optional fractional seconds and a "Z" or "+hh:mm" offset.
bool is_rfc3339(std::string_view text) {
    constexpr std::string_view date_time = "dddd-dd-ddTdd:dd:dd";
    // Only the shape is tested, not the ranges, so `2025-99-99T99:99:99Z` passes.
    if (!starts_with_shape(text, date_time)) {
        return false;
    }
    text.remove_prefix(date_time.size());
    if (text.starts_with('.')) {
        // Starts at 1 to count the dot: `.250Z` ends at 4 and leaves `Z`, while `.Z` stays at 1
        // and is refused, as a dot needs at least one digit.
        std::size_t digits = 1;
        while (digits < text.size() && is_digit(text[digits])) {
            ++digits;
        }
        if (digits == 1) {
            return false;
        }
        text.remove_prefix(digits);
    }
    // What is left has to be the whole offset, so a missing one or trailing text fails; `+02:00`
    // is the six-character form.
    return text == "Z" || text == "z" ||
           (text.size() == 6 && (text[0] == '+' || text[0] == '-') &&
            starts_with_shape(text.substr(1), "dd:dd"));
}

} // namespace

Result<Manifest> read_manifest(const json& json) {
    if (!json.is_object()) {
        return unfit("expected a JSON object");
    }
    Manifest m;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) {
        return unfit("`version` must be a string");
    }
    const auto parsed = parse_version(version->get<std::string>());
    if (!parsed) {
        return unfit("`version` \"" + text::excerpt(version->get<std::string>()) +
                     "\" is not a semantic version");
    }
    m.version = *parsed;
    auto notes = optional_text(json, "notes");
    auto pub_date = optional_text(json, "pub_date");
    if (!notes) {
        return std::unexpected(notes.error());
    }
    if (!pub_date) {
        return std::unexpected(pub_date.error());
    }
    // The inner optional is tested first: an absent date skips the format test, while an empty
    // string is a value and is refused.
    if (*pub_date && !is_rfc3339(**pub_date)) {
        return unfit("`pub_date` must be an RFC 3339 date-time");
    }
    m.notes = std::move(*notes);
    m.pub_date = std::move(*pub_date);
    const auto platforms = json.find("platforms");
    if (platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return unfit("`platforms` must be an object");
        }
        // Set even when the object has no entries, so an empty `platforms` stays different from
        // none and is not read as a single-package manifest.
        m.platforms.emplace();
        for (const auto& [key, value] : platforms->items()) {
            if (!value.is_object()) {
                return unfit("`platforms." + text::excerpt(key) + "` must be an object");
            }
            // Each entry has to fit: a bad one for another platform refuses the whole manifest
            // too.
            auto entry = read_entry(value, "platforms." + text::excerpt(key) + ".");
            if (!entry) {
                return std::unexpected(entry.error());
            }
            m.platforms->emplace(key, std::move(*entry));
        }
        return m;
    }
    // Reached when `platforms` is absent or null. The reason from read_entry is replaced, since
    // the member left out may just as well be `platforms`.
    auto package = read_entry(json, "");
    if (!package) {
        return unfit("without `platforms` the manifest needs a string `url` and `signature`");
    }
    m.package = std::move(*package);
    return m;
}

} // namespace cv::update
