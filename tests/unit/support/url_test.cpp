// The URL parser against the web platform's URL test data, and form decoding.

#include "support/text.h"
#include "support/url.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

// The data lives beside the repository, never inside it. $CV_SHARED_DIR, when set, is the only
// place looked at.
std::filesystem::path test_data_path(std::string_view name) {
    const char* env = std::getenv("CV_SHARED_DIR");
    const auto path = std::filesystem::path(env ? env : CV_SHARED_DIR) / "url" / name;
    return std::filesystem::exists(path) ? path : std::filesystem::path{};
}

struct Case {
    std::size_t index = 0;
    json data;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.data.at("input").dump();
}

// The objects of a test data file (its strings are comments), none when it is missing.
std::vector<Case> load_cases(std::string_view name) {
    std::vector<Case> cases;
    const auto path = test_data_path(name);
    if (path.empty()) {
        return cases;
    }
    std::ifstream in(path);
    const json all = json::parse(in);
    for (const auto& item : all) {
        if (item.is_object()) {
            cases.push_back({cases.size(), item});
        }
    }
    return cases;
}

const std::vector<Case>& url_cases() {
    static const std::vector<Case> loaded = load_cases("urltestdata.json");
    return loaded;
}

const std::vector<Case>& host_cases() {
    static const std::vector<Case> loaded = load_cases("toascii.json");
    return loaded;
}

std::string case_name(const testing::TestParamInfo<Case>& param) {
    return "case" + std::to_string(param.param.index);
}

TEST(UrlTestData, IsFound) {
    for (const auto name : {"urltestdata.json", "toascii.json"}) {
        ASSERT_FALSE(test_data_path(name).empty())
            << "url/" << name << " not found under $CV_SHARED_DIR or " CV_SHARED_DIR;
    }
    EXPECT_GT(url_cases().size(), 800u);
    EXPECT_GT(host_cases().size(), 80u);
}

class UrlTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlTestData, ParsesAsExpected) {
    const json& t = GetParam().data;
    const std::string input = t.at("input");
    SCOPED_TRACE("input " + t.at("input").dump() + " base " + t.at("base").dump());

    std::optional<cv::url::Url> base;
    if (!t.at("base").is_null()) {
        auto parsed = cv::url::parse(t.at("base").get<std::string>());
        if (!parsed) {
            EXPECT_TRUE(t.value("failure", false)) << "base failed: " << parsed.error();
            return;
        }
        base = std::move(*parsed);
    }
    const auto url = cv::url::parse(input, base ? &*base : nullptr);
    if (t.value("failure", false)) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        if (!url) {
            EXPECT_TRUE(url.error().starts_with("url_invalid: ")) << url.error();
        }
        return;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), t.at("href"));
    EXPECT_EQ(url->protocol(), t.at("protocol"));
    EXPECT_EQ(url->username, t.at("username"));
    EXPECT_EQ(url->password, t.at("password"));
    EXPECT_EQ(url->host_with_port(), t.at("host"));
    EXPECT_EQ(url->hostname(), t.at("hostname"));
    EXPECT_EQ(url->port_text(), t.at("port"));
    EXPECT_EQ(url->pathname(), t.at("pathname"));
    EXPECT_EQ(url->search(), t.at("search"));
    EXPECT_EQ(url->hash(), t.at("hash"));
    if (t.contains("origin")) {
        EXPECT_EQ(url->origin(), t.at("origin"));
    }
    // A serialized URL parses back to itself.
    const auto again = cv::url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(url_cases()), case_name);

// Hosts through domain to ASCII, as the web platform tests read them: the host of
// "https://INPUT/x", or a URL refused.
class HostToAscii : public testing::TestWithParam<Case> {};

TEST_P(HostToAscii, GivesExpectedHost) {
    const json& t = GetParam().data;
    const std::string input = t.at("input");
    SCOPED_TRACE("input " + t.at("input").dump());
    const auto url = cv::url::parse("https://" + input + "/x");
    if (t.at("output").is_null()) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    const std::string host = t.at("output");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->host_with_port(), host);
    EXPECT_EQ(url->hostname(), host);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + host + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, HostToAscii, testing::ValuesIn(host_cases()), case_name);

// International domains under the URL Standard's UTS #46 settings: IDNA2008's stricter rules
// (hyphens, symbols, lengths) left out, and the checks the standard keeps.
TEST(UrlInternationalDomain, FollowsUrlStandardSettings) {
    const std::string long_ascii_label(70, 'a');
    const struct {
        std::string input;
        std::optional<std::string> host; // nullopt: the URL is refused
    } table[] = {
        {"http://\u2603.net/", "xn--n3h.net"},          // NV8 symbol
        {"http://\U0001F4A9.com/", "xn--ls8h.com"},     // emoji
        {"http://\u00A1Hola.com/", "xn--hola-zea.com"}, // symbol and capitals
        {"http://-\u00F1-.com/", "xn-----zja.com"},     // hyphens at both ends
        {"http://ab--\u00F1.com/", "xn--ab---jqa.com"}, // hyphens in places 3 and 4
        {"http://\u00F1.-a-/", "xn--ida.-a-"},          // ASCII label beside one
        {"http://\u00F1." + long_ascii_label, "xn--ida." + long_ascii_label}, // no DNS length
        {"http://\u00F1.XN--IDA/", "xn--ida.xn--ida"},                        // valid A-label kept
        {"http://\u00F1.xn--pokxncvks/", std::nullopt}, // A-label of mapped text
        {"http://\u00F1.xn--/", std::nullopt},          // empty A-label
        {"http://xn--\u00F1.com/", std::nullopt},       // Punycode prefix, non-ASCII
        {"http://a\u200Cb.com/", std::nullopt},         // ZWNJ out of context
        {"http://\u0628\u064B\u200C\u064B\u0628.com/", "xn--ngba8ha8704a.com"}, // ZWNJ joining
        {"http://\u0915\u094D\u200D\u0937.com/", "xn--11b2ezcw70k.com"}, // ZWJ after a virama
        {"http://a\u0627.com/", std::nullopt},                           // mixed-direction label
        {"http://a_\u05D0.com/", std::nullopt},                // the same, beside a symbol
        {"http://a-\u05D0-b.com/", std::nullopt},              // the same, with hyphens
        {"http://\u0627\u0644\u0661.com/", "xn--mgb2d4d.com"}, // right-to-left label, digit
        {"http://\u0627\u2603\u00E9.com/", std::nullopt},      // left-to-right letter in it
        {"http://\u0627\u0660\u0032.com/", std::nullopt},      // Arabic and European digits
        {"http://\u0683-\u0301.com/", std::nullopt},           // ends in a hyphen and a mark
        {"http://\u0301a.com/", std::nullopt},                 // leading combining mark
        {"http://\uFFFD.com/", std::nullopt},                  // disallowed
        {"http://\u00F1%00.com/", std::nullopt},               // NUL, not a cut-off host
        {"http://a\u00ADb\u3002c\uFF0Ed/", "ab.c.d"},          // ignored, separators
    };
    for (const auto& row : table) {
        const auto url = cv::url::parse(row.input);
        if (row.host) {
            ASSERT_TRUE(url.has_value()) << row.input << ": " << url.error();
            EXPECT_EQ(url->host, row.host) << row.input;
        } else {
            EXPECT_FALSE(url.has_value()) << row.input << " gave " << url->href();
        }
    }
}

// A long label of many code points in scattered order becomes Punycode and, read back beside a
// non-ASCII label (so that it is decoded, checked and encoded again), the same Punycode.
TEST(UrlInternationalDomain, LongLabelsRoundTrip) {
    std::string label;
    for (char32_t i = 0; i < 3000; ++i) {
        const char32_t cp = i % 3 == 0   ? U'a' + i % 26
                            : i % 3 == 1 ? 0x4E00 + i * 7919 % 20000 // CJK ideographs
                                         : 0xE0 + i * 31 % 0x1F;     // Latin-1 letters and ÷
        cv::text::append_utf8(label, cp);
    }
    const auto url = cv::url::parse("http://" + label + "/");
    ASSERT_TRUE(url.has_value()) << url.error();
    ASSERT_TRUE(url->host && url->host->starts_with("xn--")) << url->href();
    const auto again = cv::url::parse("http://\u00F1." + *url->host + "/");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->host, "xn--ida." + *url->host);
}

TEST(FormDecoding, PairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string_view query;
        Pairs pairs;
    } table[] = {
        {"", {}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"&&a&=x&b=", {{"a", ""}, {"", "x"}, {"b", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"a+b=c+d%2B", {{"a b", "c d+"}}},
        {"n%61me=%E2%82%AC%20x", {{"name", "\u20AC x"}}},
        {"bad=%zz%4&pct=100%", {{"bad", "%zz%4"}, {"pct", "100%"}}},
        {"u=%FF%C3", {{"u", "\uFFFD\uFFFD"}}},
        {"u=%E2%82x", {{"u", "\uFFFDx"}}},
        {"raw=\xC3(", {{"raw", "\uFFFD("}}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(cv::url::form_pairs(row.query), row.pairs) << row.query;
    }
}

TEST(FormDecoding, MapKeepsLastValue) {
    const auto map = cv::url::form_map("to=/a&x=1&to=/b&to");
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"to", ""}, {"x", "1"}}));
    EXPECT_EQ(cv::url::form_map("to=/a&x=1&to=/b").at("to"), "/b");
}

} // namespace
