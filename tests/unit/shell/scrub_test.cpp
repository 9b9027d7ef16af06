// The scrubber on lines as real tools write them, and the property that matters: a credential
// planted anywhere in a line never reaches the log.

#include "shell/log.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using cv::scrub_log_text;

const std::string access_key = "cv_0123456789abcdefghij";
const std::string secret_key = "sk-0123456789abcdefghij";
const std::string pat = "ghp_0123456789abcdefghij";
const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
const std::string hex64(64, 'e');

TEST(Scrub, RealWorldLines) {
    struct Case {
        const char* shape;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"curl request header", "> Authorization: Bearer " + jwt,
         "> Authorization: Bearer [redacted]"},
        {"header with a run of blanks", "> Authorization:   Bearer    abc123",
         "> Authorization:   Bearer [redacted]   [redacted]"},
        {"basic credentials",
         "> Authorization: Basic dXNlcjpwYXNzd29yZA==", "> Authorization: Basic [redacted]"},
        {"assignment form", "auth Bearer=abc123def;", "auth Bearer=[redacted];"},
        {"JSON body", R"({"key":")" + access_key + R"(","host":"https://app.example"})",
         R"({"key":"[redacted]","host":"https://app.example"})"},
        {"JSON member named as a secret", R"({"token": "opaque-value-123"})",
         R"({"token": "[redacted]"})"},
        {"JSON bearer member", R"({"authorization":"Bearer abc.def"})",
         R"({"authorization":"Bearer [redacted]"})"},
        {"git remote with a token",
         "fatal: unable to access 'https://x-access-token:" + pat + "@github.com/o/r.git/'",
         "fatal: unable to access 'https://x-access-token:[redacted]@github.com/o/r.git/'"},
        {"URL with a password", "remote: https://alice:hunter2@git.example.com/repo.git",
         "remote: https://alice:[redacted]@git.example.com/repo.git"},
        {"query value", "GET /api/v1/keys?key=" + access_key + "&page=2",
         "GET /api/v1/keys?key=[redacted]&page=2"},
        {"path segment", "GET /api/keys/" + secret_key + "/rotate",
         "GET /api/keys/[redacted]/rotate"},
        {"percent-encoded quotes", "next=%22" + secret_key + "%22", "next=%22[redacted]%22"},
        {"environment dump", "GITHUB_TOKEN=" + pat + " HOME=/home/u DATABASE_PASSWORD=horse",
         "GITHUB_TOKEN=[redacted] HOME=/home/u DATABASE_PASSWORD=[redacted]"},
        {"header of the console secret", "x-drovik-local-secret: " + hex64,
         "x-drovik-local-secret: [redacted]"},
        {"header named as a key", "X-Api-Key: opaque", "X-Api-Key: [redacted]"},
        // Ordinary lines stay as they are.
        {"plain", "local service restarted", "local service restarted"},
        {"error text", "could not add the Go menu: menu_failed",
         "could not add the Go menu: menu_failed"},
        {"ordinary URL", "https://app.corvantine.example/dashboard?tab=keys",
         "https://app.corvantine.example/dashboard?tab=keys"},
        {"basic as a word", "basic setup failed", "basic setup failed"},
        {"bearer inside other punctuation", "(bearer) abc", "(bearer) abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_log_text(c.in), c.out) << c.shape;
    }
}

// Every Unicode space separates words as the blank does wherever a keyword announces a
// credential, and is written back as it was.
TEST(Scrub, UnicodeSpacesSeparateLikeTheBlank) {
    const std::vector<std::pair<const char*, std::string>> spaces = {
        {"no-break space", "\u00a0"},
        {"ogham space mark", "\u1680"},
        {"en quad", "\u2000"},
        {"em space", "\u2003"},
        {"hair space", "\u200a"},
        {"line separator", "\u2028"},
        {"paragraph separator", "\u2029"},
        {"narrow no-break space", "\u202f"},
        {"medium mathematical space", "\u205f"},
        {"ideographic space", "\u3000"},
    };
    struct Shape {
        const char* name;
        const char* in; // "_" stands for the space
        const char* out;
    };
    const std::vector<Shape> shapes = {
        {"bearer header", "Authorization: Bearer_opaque123", "Authorization: Bearer_[redacted]"},
        {"every gap", "Authorization:_Bearer_opaque123", "Authorization:_Bearer_[redacted]"},
        {"bearer with colon", "bearer:_opaque123", "bearer:_[redacted]"},
        {"two spaces after bearer", "Bearer__opaque123", "Bearer_[redacted]_[redacted]"},
        {"setting named as a secret", "password:_hunter2 next", "password:_[redacted] next"},
        {"JSON member", "{\"token\":_\"opaque-value\"}", "{\"token\":_\"[redacted]\"}"},
        {"basic credentials", "Basic_dXNlcjpwYXNzd29yZA==", "Basic_[redacted]"},
        {"ordinary words stay", "local_service_restarted", "local_service_restarted"},
    };
    auto with = [](std::string text, const std::string& space) {
        for (auto at = text.find('_'); at != std::string::npos; at = text.find('_', at)) {
            text.replace(at, 1, space);
            at += space.size();
        }
        return text;
    };
    for (const auto& [space_name, space] : spaces) {
        for (const auto& shape : shapes) {
            EXPECT_EQ(scrub_log_text(with(shape.in, space)), with(shape.out, space))
                << shape.name << " with " << space_name;
        }
    }
    // A tab is a control character: it becomes a blank first.
    EXPECT_EQ(scrub_log_text("Authorization: Bearer\topaque123"),
              "Authorization: Bearer [redacted]");
}

TEST(Scrub, TheShellsOwnSecretsNeverPassWhateverSurroundsThem) {
    const std::string launch_secret = "Zq9-launch-secret-value";
    cv::keep_out_of_log(launch_secret);
    EXPECT_EQ(scrub_log_text("x=a" + launch_secret + "z and " + launch_secret),
              "x=a[redacted]z and [redacted]");
    cv::keep_out_of_log("short"); // too short to take: ordinary words would go
    EXPECT_EQ(scrub_log_text("a short line"), "a short line");
}

// Every credential form, planted in every line shape, glued to whatever punctuation: none
// survives.
TEST(Scrub, NoPlantedCredentialSurvives) {
    const std::string own = "own-launch-secret-7Hq2";
    cv::keep_out_of_log(own);
    const std::vector<std::string> planted = {access_key, secret_key,           pat,
                                              jwt,        std::string(40, 'a'), own};
    const std::vector<std::string> shapes = {
        "%s",
        "Bearer %s",
        "bearer:%s",
        "Bearer   %s",
        "Authorization: Bearer %s",
        "key=%s",
        "?a=1&k=%s&b",
        "\"%s\"",
        "{\"k\":\"%s\"}",
        "https://u:%s@h/p",
        "https://h/%s/x",
        "'%s'",
        "(%s),",
        "<%s>",
        "%22%s%22",
        "[%s]",
        "k:%s",
        "`%s`",
        "x\\%s\\y",
        "%s;%s",
    };
    std::mt19937 random(7);
    for (const auto& secret : planted) {
        for (const auto& shape : shapes) {
            std::string line = shape;
            for (auto at = line.find("%s"); at != std::string::npos; at = line.find("%s")) {
                line.replace(at, 2, secret);
            }
            const std::string noise(random() % 3, ' ');
            const auto scrubbed = scrub_log_text("req " + noise + line + noise + " done");
            EXPECT_EQ(scrubbed.find(secret), std::string::npos) << line << " -> " << scrubbed;
        }
    }
}

} // namespace
