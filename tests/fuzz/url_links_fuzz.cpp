// libFuzzer target over the URL parser and the link handler's parsing: URL parsing with and
// without a base, serialization, form decoding, link classification and the page scripts built
// from a link. Besides the sanitizers' findings it stops on a broken property:
// - a parsed URL serializes to printable ASCII that parses back to the same URL, with or
//   without the base;
// - a failure reads "url_invalid: …";
// - form decoding gives valid UTF-8, and the map holds the last value of each pair;
// - every page script is one line whose string literals are exactly those of its template, so
//   no value from a link escapes its quotes.
//
// Input: the URL, a backslash followed by any other byte, then the base (see FuzzedDataProvider's
// ConsumeRandomLengthString; "\\" stands for one backslash). The whole input is also read as the
// link service's JSON payload. Run with tests/fuzz/run.sh.

#include "links/classify.h"
#include "links/link_list.h"
#include "links/page_scripts.h"
#include "links/params.h"
#include "support/text.h"
#include "support/url.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool ok, std::string_view what, std::string_view detail) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %.*s: %.*s\n", static_cast<int>(what.size()),
                     what.data(), static_cast<int>(detail.size()), detail.data());
        std::abort();
    }
}

bool valid_utf8(std::string_view s) {
    return cv::text::to_valid_utf8(s) == s;
}

void check_form(std::string_view query) {
    const auto pairs = cv::url::form_pairs(query);
    std::map<std::string, std::string> last;
    for (const auto& [name, value] : pairs) {
        require(valid_utf8(name) && valid_utf8(value), "form pair is valid UTF-8", query);
        last[name] = value;
    }
    require(cv::url::form_map(query) == last, "form map keeps the last value", query);
}

// The string literals of a script, counted as JavaScript reads them: a backslash escapes the
// next character, a literal ends at its own quote. Stops on a line terminator anywhere and on a
// literal left open.
void check_script(std::string_view script, int literals) {
    require(script.find_first_of("\n\r") == std::string_view::npos &&
                script.find("\u2028") == std::string_view::npos &&
                script.find("\u2029") == std::string_view::npos,
            "script is one line", script);
    require(valid_utf8(script), "script is valid UTF-8", script);
    int found = 0;
    char quote = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (quote == 0) {
            if (c == '\'' || c == '"') {
                quote = c;
                ++found;
            }
        } else if (c == '\\') {
            ++i;
        } else if (c == quote) {
            quote = 0;
        }
    }
    require(quote == 0, "script closes its last literal", script);
    require(found == literals, "script has its template's literals", script);
}

void check_link(const cv::url::Url& link) {
    // Classifiers read any URL; their answers feed nothing checked here.
    (void)cv::links::is_open_link(link);
    (void)cv::links::is_auth_link(link);
    (void)cv::links::is_session_link(link);
    (void)cv::links::is_onboard_link(link);
    (void)cv::links::is_update_link(link);
    (void)cv::links::is_connect_link(link);
    (void)cv::links::is_oauth_authorize(link);

    check_form(link.query.value_or(""));
    if (const auto target = cv::links::open_target(link)) {
        require(cv::links::accepted_open_target(*target), "open target has its form", *target);
        const auto script = cv::links::open_script(*target);
        require(script.has_value(), "an open target gives a script", *target);
        check_script(*script, 3);
    }
    if (const auto script = cv::links::auth_confirm_script(link)) {
        check_script(*script, 1);
    }
    if (const auto script = cv::links::session_script(link)) {
        check_script(*script, 5);
    }
    if (const auto onboard = cv::links::onboard_link(link)) {
        check_script(cv::links::onboard_script(*onboard), 3);
    }
    check_script(cv::links::connect_failed_script(link.href()), 2);
}

void check_url(const cv::url::Url& url, const cv::url::Url* base) {
    const std::string href = url.href();
    for (const char c : href) {
        require(c >= 0x20 && c <= 0x7E, "href is printable ASCII", href);
    }
    // The accessors, for the sanitizers.
    (void)url.origin();
    (void)url.host_with_port();
    (void)url.pathname();
    (void)url.search();
    (void)url.hash();
    (void)url.port_text();

    const auto again = cv::url::parse(href);
    require(again.has_value(), "href parses", href);
    require(again->href() == href, "href parses to itself", href);
    if (base != nullptr) {
        const auto against_base = cv::url::parse(href, base);
        require(against_base.has_value() && against_base->href() == href,
                "href parses to itself against a base", href);
    }
}

cv::Result<cv::url::Url> parse_checked(std::string_view input, const cv::url::Url* base) {
    auto url = cv::url::parse(input, base);
    if (url) {
        check_url(*url, base);
    } else {
        require(url.error().starts_with("url_invalid: "), "failure text", url.error());
    }
    return url;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    FuzzedDataProvider provider(data, size);
    const std::string input = provider.ConsumeRandomLengthString();
    const std::string base_text = provider.ConsumeRemainingBytesAsString();

    check_form(input);
    check_script(cv::links::connect_failed_script(input), 2);

    std::optional<cv::url::Url> base;
    if (!base_text.empty()) {
        if (auto parsed = parse_checked(base_text, nullptr)) {
            base = std::move(*parsed);
        }
    }
    if (const auto url = parse_checked(input, base ? &*base : nullptr)) {
        check_link(*url);
    }
    if (const auto links = cv::links::parse_link_list(whole)) {
        for (const auto& link : *links) {
            check_link(link);
        }
    }
    return 0;
}
