// Link parameters in their accepted forms, and the page scripts built from them. The scripts are
// also run in a real JavaScript engine to show that no value from a link gets out of its string.

#include "links/page_scripts.h"
#include "tests/unit/links/helpers.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace {

using cv::links::OnboardLink;
using cv::testing::link;
using nlohmann::json;

// Tables pair a link or a raw value with the exact text it must give, or with an empty optional
// where it is refused, and a last test runs a batch of scripts in Node and compares their effects.
// Links pass through link(), which fails the test if the URL does not parse, so a refusal in a
// table comes from the function under test and not from a malformed URL. Lengths are tried on both
// sides of their limits, and forbidden characters in values of an otherwise valid length where
// that matters.
const std::string s40(40, 'c');
// Ends in a hyphen to show that a token may hold more than letters. Cutting the first character
// keeps the hyphen and leaves 42, one too few.
const std::string s43 = std::string(42, 't') + "-";
// The longest auth code that is accepted; one more character refuses the link.
const std::string s512(512, 'a');

struct ParamCase {
    std::string url;
    std::optional<std::string> expected;
};

// The value is decoded first and judged afterwards, so an escaped quote, backslash or newline is
// refused like a plain one. What remains must start with a single slash, keep to a limited set of
// ASCII characters and be at most 512 long.
TEST(OpenTarget, FirstToInItsAcceptedForm) {
    // In /~me/a-b_c.d/%25x&y the ampersand ends the parameter and %25 becomes a percent sign,
    // which leaves /~me/a-b_c.d/%x. A slash with 511 letters makes 512 characters and passes; with
    // 512 letters it makes 513 and is refused.
    const ParamCase cases[] = {
        {"corvantine://open?to=/build?tab=1", "/build?tab=1"},
        {"corvantine://open?to=%2Fbuild%3Ftab%3D1", "/build?tab=1"},
        {"corvantine://open?to=/~me/a-b_c.d/%25x&y", "/~me/a-b_c.d/%x"},
        {"corvantine://open?to=/ok&to=//evil.example", "/ok"},
        {"corvantine://open?to=//evil.example&to=/ok", std::nullopt}, // the first decides
        {"corvantine://open?to=/" + std::string(511, 'a'), "/" + std::string(511, 'a')},
        {"corvantine://open?to=/" + std::string(512, 'a'), std::nullopt},
        {"corvantine://open", std::nullopt},
        {"corvantine://open?x=/a", std::nullopt},
        {"corvantine://open?to=", std::nullopt},
        {"corvantine://open?to=build", std::nullopt},
        {"corvantine://open?to=/a%20b", std::nullopt},
        {"corvantine://open?to=/a+b", std::nullopt},
        {"corvantine://open?to=/a'b", std::nullopt},
        {"corvantine://open?to=/a%22b", std::nullopt},
        {"corvantine://open?to=/a%5Cb", std::nullopt},
        {"corvantine://open?to=/a%0Ab", std::nullopt},
        {"corvantine://open?to=/%C3%A9", std::nullopt},
        {"corvantine://open?to=/a%E2%80%A8", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::links::open_target(link(c.url)), c.expected) << c.url;
    }
}

// The pages that belong in the user's browser open nothing, however the link writes them:
// escapes, letter case, dot segments and extra slashes.
TEST(OpenTarget, NeverOneOfTheBrowsersPages) {
    // The link's own decoding turns desktop%252Dreturn into desktop%2Dreturn, which must still be
    // recognised as desktop-return, so the comparison has to see through a second layer of
    // escapes. It looks at the path alone and at whole names: /build?next=/connect-app and
    // /connect-apps both pass. An escaped slash really splits the name, so /auth/desktop/return is
    // another page and is allowed.
    const ParamCase cases[] = {
        {"corvantine://open?to=/auth/desktop-return%3Fcode%3Dabc", std::nullopt},
        {"corvantine://open?to=/desktop-sign-in?challenge=x", std::nullopt},
        {"corvantine://open?to=/connect-app", std::nullopt},
        {"corvantine://open?to=/connect-app/", std::nullopt},
        {"corvantine://open?to=/Connect-App", std::nullopt},
        {"corvantine://open?to=/auth//desktop-return", std::nullopt},
        {"corvantine://open?to=/auth/desktop%252Dreturn", std::nullopt},
        {"corvantine://open?to=/auth/x/../desktop-return", std::nullopt},
        {"corvantine://open?to=/auth/%2e%2e/auth/desktop-return", std::nullopt},
        {"corvantine://open?to=/auth/desktop%2Freturn", "/auth/desktop/return"},
        {"corvantine://open?to=/auth/confirm?code=abc", "/auth/confirm?code=abc"},
        {"corvantine://open?to=/connect-apps", "/connect-apps"},
        {"corvantine://open?to=/build?next=/connect-app", "/build?next=/connect-app"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::links::open_target(link(c.url)), c.expected) << c.url;
    }
}

// The script builder checks its target itself, so a caller that did not go through open_target
// gets no script for a bad one.
TEST(OpenScript, SetsTheGlobalAndDispatchesTheTarget) {
    EXPECT_EQ(cv::links::open_script("/build?tab=1"),
              "window.__corvantineOpenTo = \"/build?tab=1\"; window.dispatchEvent(new "
              "CustomEvent('corvantine-open',{detail:{to:\"/build?tab=1\"}}));");
    // The first target starts with two slashes; the second would close the string and add a
    // statement of its own.
    EXPECT_EQ(cv::links::open_script("//evil"), std::nullopt);
    EXPECT_EQ(cv::links::open_script("/x\"); alert(1); (\""), std::nullopt);
}

// Takes the fixed text off both ends of the script so that the table can list bare paths. An empty
// result means that no script was made.
std::optional<std::string> auth_path(const std::string& url) {
    const auto script = cv::links::auth_confirm_script(link(url));
    if (!script) {
        return std::nullopt;
    }
    // Stops before the path's leading slash, so that the slash stays in the returned path.
    const std::string head = "window.location.assign(\"corvantine-app://localhost";
    const std::string tail = "\")";
    EXPECT_TRUE(script->starts_with(head) && script->ends_with(tail)) << *script;
    return script->substr(head.size(), script->size() - head.size() - tail.size());
}

// The code decides whether there is a script at all. A provider or next that is not accepted is
// left out, and the rest of the link still works.
TEST(AuthConfirm, CodeProviderAndNext) {
    const std::string base = "corvantine://auth?code=abc";
    // The next value is decoded and then encoded afresh: /a+b and /a%20b both come out as /a%20b,
    // and /x%3Fy%3D1%26z%23h%25 returns unchanged because its ?, =, &, # and % are escaped again.
    // Left plain, the & would start a new parameter of the confirm page. Provider names are
    // matched with their case, so GitHub is dropped where github is kept. A repeated code takes
    // its last value, unlike the first-wins rule for an open link's target.
    const ParamCase cases[] = {
        {base + "&provider=github&next=/a%20b",
         "/auth/confirm?code=abc&provider=github&next=/a%20b"},
        {base + "&provider=github&next=/a+b", "/auth/confirm?code=abc&provider=github&next=/a%20b"},
        {base, "/auth/confirm?code=abc"},
        {base + "&next=//evil.example", "/auth/confirm?code=abc"},
        {base + "&next=/", "/auth/confirm?code=abc&next=/"},
        {base + "&next=dashboard", "/auth/confirm?code=abc"},
        {base + "&next=", "/auth/confirm?code=abc"},
        {base + "&next=/a/b-c_d.e~f", "/auth/confirm?code=abc&next=/a/b-c_d.e~f"},
        {base + "&next=/x%3Fy%3D1%26z%23h%25", "/auth/confirm?code=abc&next=/x%3Fy%3D1%26z%23h%25"},
        {base + "&next=/%C3%A9", "/auth/confirm?code=abc&next=/%C3%A9"},
        {base + "&provider=azure", "/auth/confirm?code=abc&provider=azure"},
        {base + "&provider=google", "/auth/confirm?code=abc&provider=google"},
        {base + "&provider=linkedin_oidc", "/auth/confirm?code=abc&provider=linkedin_oidc"},
        {base + "&provider=facebook", "/auth/confirm?code=abc"},
        {base + "&provider=GitHub", "/auth/confirm?code=abc"},
        {base + "&provider=", "/auth/confirm?code=abc"},
        {"corvantine://auth?code=a&code=b_-9Z", "/auth/confirm?code=b_-9Z"}, // the last counts
        {"corvantine://auth?code=" + s512, "/auth/confirm?code=" + s512},
        {"corvantine://auth?code=" + s512 + "a", std::nullopt},
        {"corvantine://auth?code=", std::nullopt},
        {"corvantine://auth?provider=github&next=/", std::nullopt},
        {"corvantine://auth?code=a.b", std::nullopt},
        {"corvantine://auth?code=a%27", std::nullopt},
        {"corvantine://auth", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth_path(c.url), c.expected) << c.url;
    }
}

// The pair appears twice in the script, once in the window member and once in the event's detail,
// and both copies must agree.
std::string session_script_for(const std::string& code, const std::string& state) {
    return "window.__corvantineSessionLink = {code:'" + code + "',state:'" + state +
           "'}; window.dispatchEvent(new CustomEvent('corvantine-session',{detail:{code:'" + code +
           "',state:'" + state + "'}}));";
}

// A code has 40 to 2048 characters and a state 16 to 128, and both are required; if either fails
// there is no script.
TEST(SessionScript, CodeAndStateBounds) {
    const std::string state16(16, 's');
    const std::string base = "corvantine://session?";
    // The last two cases have the right length on purpose: 15 letters and a quote make 16, and 39
    // letters and %5C, one backslash once decoded, make 40. They are refused for the character
    // alone, which a length check would miss.
    const ParamCase cases[] = {
        {base + "code=" + s40 + "&state=" + state16, session_script_for(s40, state16)},
        {base + "code=" + std::string(2048, 'c') + "&state=" + std::string(128, 's'),
         session_script_for(std::string(2048, 'c'), std::string(128, 's'))},
        {base + "code=x&code=" + s40 + "&state=" + state16, session_script_for(s40, state16)},
        {base + "code=" + std::string(39, 'c') + "&state=" + state16, std::nullopt},
        {base + "code=" + std::string(2049, 'c') + "&state=" + state16, std::nullopt},
        {base + "code=" + s40 + "&state=" + std::string(15, 's'), std::nullopt},
        {base + "code=" + s40 + "&state=" + std::string(129, 's'), std::nullopt},
        {base + "code=" + s40, std::nullopt},
        {base + "state=" + state16, std::nullopt},
        {base + "code=" + s40 + "&state=" + std::string(15, 's') + "'", std::nullopt},
        {base + "code=" + std::string(39, 'c') + "%5C&state=" + state16, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::links::session_script(link(c.url)), c.expected) << c.url;
    }
}

// A token that is absent or empty gives the open variant, but one that is present and malformed
// refuses the link instead of falling back to it.
TEST(OnboardLink, TokenVariantAndTokenLessVariant) {
    using Kind = OnboardLink::Kind;
    // With a good token followed by an empty one, the last value is empty, yet the link is refused
    // and not treated as token-less. The final case has 43 characters, so its quote is the sole
    // reason for the refusal.
    const std::pair<std::string, std::optional<Kind>> cases[] = {
        {"corvantine://onboard", Kind::open},
        {"corvantine://onboard?token=", Kind::open},
        {"corvantine://onboard?token=&x=1", Kind::open},
        {"corvantine://onboard?tok=" + s43, Kind::open},
        {"corvantine://onboard?token=" + s43, Kind::token},
        {"corvantine://onboard?token=bad&token=" + s43, Kind::token}, // the last counts
        {"corvantine://onboard?token=&token=" + s43, Kind::token},
        {"corvantine://onboard?token=" + s43 + "&token=", std::nullopt},
        {"corvantine://onboard?token=abc", std::nullopt},
        {"corvantine://onboard?token=" + s43.substr(1), std::nullopt},
        {"corvantine://onboard?token=" + s43 + "x", std::nullopt},
        {"corvantine://onboard?token=" + s43.substr(1) + "'", std::nullopt},
    };
    for (const auto& [url, kind] : cases) {
        const auto got = cv::links::onboard_link(link(url));
        // Has to stop the test on a mismatch: past this point a value in got means that kind has
        // one too, so *kind may be read.
        ASSERT_EQ(got.has_value(), kind.has_value()) << url;
        if (got) {
            EXPECT_EQ(got->kind, *kind) << url;
            if (got->kind == Kind::token) {
                // The token cases all end in s43, so this also shows that an earlier bad or empty
                // value was not the one taken.
                EXPECT_EQ(got->value, s43) << url;
            }
        }
    }
}

TEST(OnboardLink, TheOpenNonceIsTheTimeInNanosecondsAndNewEachTime) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read before and after both calls, so each nonce must fall between the two
    // readings, however long the calls take.
    const auto before = now();
    const auto first = cv::links::onboard_link(link("corvantine://onboard"));
    // Asked for straight after the first, when the clock may not have moved on; the values must
    // differ even so.
    const auto second = cv::links::onboard_link(link("corvantine://onboard"));
    const auto after = now();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->value, second->value);
    for (const auto& nonce : {first->value, second->value}) {
        // Must stop the test when the nonce is empty, since the next check reads its first
        // character.
        ASSERT_FALSE(nonce.empty());
        EXPECT_NE(nonce[0], '0');
        EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
        // Nanoseconds since 1970 now take 19 digits, which still fits a long long with its limit
        // of about 9.2e18.
        EXPECT_GE(std::stoll(nonce), before);
        EXPECT_LE(std::stoll(nonce), after);
    }
}

// The open variant sends token:null beside its nonce, so a listener can tell the two apart by the
// token; the token variant has no open member.
TEST(OnboardScript, BothVariants) {
    EXPECT_EQ(cv::links::onboard_script({OnboardLink::Kind::token, s43}),
              "window.__corvantineOnboardToken = '" + s43 +
                  "'; window.dispatchEvent(new "
                  "CustomEvent('corvantine-onboard',{detail:{token:'" +
                  s43 + "'}}));");
    EXPECT_EQ(cv::links::onboard_script({OnboardLink::Kind::open, "1700000000123456789"}),
              "window.__corvantineOnboardOpen = '1700000000123456789'; "
              "window.dispatchEvent(new CustomEvent('corvantine-onboard',{detail:{token:null,"
              "open:'1700000000123456789'}}));");
}

// The success event carries no detail, so a listener finds null there. The unavailable script has
// the same form as any other failure, with a fixed reason.
TEST(ConnectScripts, ExactTexts) {
    EXPECT_EQ(cv::links::connected_script(),
              "window.dispatchEvent(new CustomEvent('corvantine-connected'));");
    EXPECT_EQ(
        cv::links::connect_failed_script("deep_link_missing_key"),
        "window.dispatchEvent(new "
        "CustomEvent('corvantine-connect-failed',{detail:{reason:'deep_link_missing_key'}}));");
    EXPECT_EQ(cv::links::console_unavailable_script(),
              "window.dispatchEvent(new "
              "CustomEvent('corvantine-connect-failed',{detail:{reason:'sidecar_unavailable'}}));");
}

// Offending characters are removed and not escaped, so can't becomes cant. The line separators
// U+2028 and U+2029 go as well, while their neighbours U+2027 and U+202A stay, which pins the
// range exactly. Bytes that are not valid UTF-8 turn into U+FFFD.
TEST(ScrubReason, DropsEveryCharacterThatCouldEndOrEscapeTheString) {
    const std::pair<std::string, std::string> cases[] = {
        {"console_unreachable: can't connect", "console_unreachable: cant connect"},
        {"a\"b'c\\d", "abcd"},
        {"line\nfeed\rreturn", "linefeedreturn"},
        {"a\u2028b\u2029c", "abc"},
        {"HTTP/1.1 401 Unauthorized", "HTTP/1.1 401 Unauthorized"},
        {"caf\u00e9 \u2027 \u202a", "caf\u00e9 \u2027 \u202a"},
        {"bad \xff byte", "bad \uFFFD byte"},
        // A truncated sequence is one replacement, as a browser decodes it.
        {"cut \xe2\x80", "cut \uFFFD"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cv::links::scrub_reason(in), out) << in;
    }
}

// What a page script did in the engine: its globals and events, or its error.
json page_effect(json globals, json events) {
    // Has the shape run_in_page returns for a script that ran. One that threw gives an error
    // member instead and can never match.
    return {{"globals", std::move(globals)}, {"events", std::move(events)}};
}

// Records a failure for a missing script but still returns an empty one, so the list of scripts
// stays in step with the list of expected effects.
std::string must(const std::optional<std::string>& script) {
    EXPECT_TRUE(script);
    return script.value_or("");
}

json failed_event(const std::string& reason) {
    return {{"type", "corvantine-connect-failed"}, {"detail", {{"reason", reason}}}};
}

// Scripts and expected effects are added in pairs and compared by position, so a new script needs
// its effect pushed in the same order. They are gathered first so that a single Node process runs
// them all.
TEST(PageScripts, NothingFromALinkGetsOutOfItsString) {
    std::vector<std::string> scripts;
    json expected = json::array();

    // If a quote or a line break got through, the text after it would run and pwned would appear
    // among the globals, or the script would not parse. Expecting no globals and the full
    // remaining text as the reason catches both.
    const std::pair<std::string, std::string> reasons[] = {
        {"deep_link_host_refused: x'}}));window.pwned=1;//",
         "deep_link_host_refused: x}}));window.pwned=1;//"},
        {"unknown_deep_link: corvantine://x/\\", "unknown_deep_link: corvantine://x/"},
        {"x\\'}}));window.pwned=1;//", "x}}));window.pwned=1;//"},
        {"x\"}}));window.pwned=1;//", "x}}));window.pwned=1;//"},
        {"a\n'}}));window.pwned=1;//", "a}}));window.pwned=1;//"},
        {"a\u2028b\u2029c\rd", "abcd"},
        {"</script><script>window.pwned=1</script>", "</script><script>window.pwned=1</script>"},
        {"${window.pwned=1}`", "${window.pwned=1}`"},
    };
    for (const auto& [error, reason] : reasons) {
        scripts.push_back(cv::links::connect_failed_script(error));
        expected.push_back(page_effect(json::object(), {failed_event(reason)}));
    }

    // Decoded, this next holds both quotes, a backslash, angle brackets, a newline, U+2028, a
    // template expression and a non-ASCII letter. All of them must reach the page percent-encoded,
    // while the leading %2F comes out as a plain slash.
    scripts.push_back(must(cv::links::auth_confirm_script(
        link("corvantine://auth?code=c&next=" +
             std::string("%2Fx%22%27%5C%3C%3E%0A%E2%80%A8%24%7Ba%7D%60%3F%26%3D%23%C3%A9")))));
    expected.push_back(
        page_effect(json::object(),
                    {{{"assign", "corvantine-app://localhost/auth/confirm?code=c&next=/"
                                 "x%22%27%5C%3C%3E%0A%E2%80%A8%24%7Ba%7D%60%3F%26%3D%23%C3%A9"}}}));

    // Uses the punctuation a target may contain, which the script passes on as it is, without
    // escaping.
    const std::string target = "/a-._~/%?=&b";
    scripts.push_back(must(cv::links::open_script(target)));
    expected.push_back(page_effect({{"__corvantineOpenTo", target}},
                                   {{{"type", "corvantine-open"}, {"detail", {{"to", target}}}}}));

    // Sixteen underscores show that a state need not contain any letter or digit.
    const std::string state(16, '_');
    scripts.push_back(must(
        cv::links::session_script(link("corvantine://session?code=" + s40 + "&state=" + state))));
    // One object serves for both places, because the window member and the event's detail must
    // hold the same pair.
    const json pair = {{"code", s40}, {"state", state}};
    expected.push_back(page_effect({{"__corvantineSessionLink", pair}},
                                   {{{"type", "corvantine-session"}, {"detail", pair}}}));

    scripts.push_back(cv::links::onboard_script({OnboardLink::Kind::token, s43}));
    expected.push_back(
        page_effect({{"__corvantineOnboardToken", s43}},
                    {{{"type", "corvantine-onboard"}, {"detail", {{"token", s43}}}}}));

    // Output from Node that is not JSON parses to a discarded value, which also differs from the
    // expected array.
    EXPECT_EQ(cv::testing::run_in_page(scripts), expected);
}

} // namespace
