// Which kind a link is, and which outside URL is the sign-in service's authorize endpoint.

#include "links/classify.h"
#include "tests/unit/links/helpers.h"

#include <gtest/gtest.h>

namespace {

using cv::testing::link;

struct KindCase {
    const char* url;
    const char* kind; // the first classifier that matches, "" for none
};

std::string kind_of(const cv::url::Url& u) {
    using namespace cv::links;
    const std::pair<const char*, bool (*)(const cv::url::Url&)> kinds[] = {
        {"open", is_open_link},       {"auth", is_auth_link},     {"session", is_session_link},
        {"onboard", is_onboard_link}, {"update", is_update_link}, {"connect", is_connect_link},
    };
    for (const auto& [name, test] : kinds) {
        if (test(u)) {
            return name;
        }
    }
    return "";
}

TEST(LinkKind, ByHostOrByPath) {
    const KindCase cases[] = {
        {"corvantine://auth", "auth"},
        {"corvantine:auth", "auth"},        // no host, path auth
        {"corvantine:///auth", "auth"},     // empty host, path /auth
        {"corvantine://auth/more", "auth"}, // the host decides; the path does not matter
        {"corvantine://x/auth", "auth"},    // some other host, path /auth
        {"corvantine:////auth", "auth"},    // every leading slash goes
        {"corvantine://x/auth/", ""},       // trailing slash
        {"corvantine://x/auth/more", ""},   // a further segment
        {"corvantine://x/authx", ""},
        {"corvantine://AUTH", ""},     // link names are exact
        {"CORVANTINE://auth", "auth"}, // the scheme is lower-cased when parsed
        {"CorVantine://open?to=/a", "open"},
        {"corvantine://open", "open"},
        {"corvantine://session?code=x", "session"},
        {"corvantine://onboard", "onboard"},
        {"corvantine:update", "update"},
        {"corvantine://connect?key=cv_a", "connect"},
        {"corvantine://", ""},
        {"corvantine://somewhere-else", ""},
        {"https://open/", ""}, // another scheme is never a link
        {"https://x/open", ""},
        {"corvantine-app://open", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_of(link(c.url)), c.kind) << c.url;
    }
}

TEST(OauthAuthorize, OnlyHttpsOnTheSignInHostUnderTheAuthorizePath) {
    const std::pair<const char*, bool> cases[] = {
        {"https://abcd.supabase.co/auth/v1/authorize?provider=github&redirect_to=x", true},
        {"https://abcd.supabase.co/auth/v1/authorize", true},
        {"https://ABCD.Supabase.CO/auth/v1/authorize", true}, // hosts are lower-cased
        {"https://abcd.supabase.co/auth/v1/authorize/more", true},
        {"https://abcd.supabase.co/auth/v1/authorizex", true}, // a prefix test, as written
        {"https://.supabase.co/auth/v1/authorize", true},      // the suffix alone is long enough
        {"http://abcd.supabase.co/auth/v1/authorize", false},
        {"wss://abcd.supabase.co/auth/v1/authorize", false},
        {"https://abcd.example.com/auth/v1/authorize", false},
        {"https://supabase.co/auth/v1/authorize", false},
        {"https://xsupabase.co/auth/v1/authorize", false},
        {"https://abcd.supabase.co.evil.test/auth/v1/authorize", false},
        {"https://abcd.supabase.co/auth/v1/authoriz", false},
        {"https://abcd.supabase.co/Auth/v1/authorize", false},
        {"https://abcd.supabase.co/x/auth/v1/authorize", false},
        {"https://abcd.supabase.co/?/auth/v1/authorize", false},
        {"corvantine-app://localhost/auth/v1/authorize", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(cv::links::is_oauth_authorize(link(url)), expected) << url;
    }
}

} // namespace
