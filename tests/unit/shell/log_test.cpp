/*
 * Checks the log from text to file: scrub_log_text removes secrets and control characters and
 * limits the length, log_directory picks the place, and append_log writes the scrubbed line. The
 * scrubbing tests compare strings alone. The file tests point HOME at a temporary directory and
 * read back what was written, including rotation, parallel writers and failures.
 */
#include "shell/log.h"
#include "tests/support/test_app.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sys/stat.h>

namespace {

using cv::scrub_log_text;

std::string jwt_of_length(std::size_t n) {
    // Three dotted parts beginning "eyJ", exactly n bytes.
    std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.";
    // The fixed text is 30 bytes long, so 30 leaves the third part empty and 31 gives it one
    // letter. A smaller n would cut into the text and lose the three parts.
    token.resize(n, 'x');
    return token;
}

struct ScrubCase {
    const char* name;
    std::string in;
    std::string out;
};

class Scrub : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(Scrub, Text) {
    EXPECT_EQ(scrub_log_text(GetParam().in), GetParam().out);
}

// Many cases sit in pairs on either side of a limit: an "sk-" key is removed from 20 characters on
// and kept at 19, hex digits at 40 but not at 39, a dotted token at 31 but not at 30. Punctuation
// around a secret stays. Words are split at each single blank, so after "Bearer" and two blanks
// the empty word between them is replaced, and the key that follows is caught by its own form.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scrub,
    ::testing::Values(
        ScrubCase{"plain", "local service stopped", "local service stopped"},
        ScrubCase{"bearer_token", "Authorization: Bearer abc.def",
                  "Authorization: Bearer [redacted]"},
        ScrubCase{"bearer_any_case_with_colon", "BEARER: xyz!", "BEARER: [redacted]!"},
        ScrubCase{"bearer_last_word", "sent without bearer", "sent without bearer"},
        ScrubCase{"bearer_looks_at_whole_previous_token", "(bearer) abc", "(bearer) abc"},
        ScrubCase{"secret_key_keeps_punctuation", "(sk-abcdefghijklmnopq),", "([redacted]),"},
        ScrubCase{"secret_key_too_short", "sk-abcdefghijklmnop", "sk-abcdefghijklmnop"},
        ScrubCase{"access_key_glued", "key=cv_0123456789abcdefgh", "key=[redacted]"},
        ScrubCase{"access_key_alone", "cv_0123456789abcdefgh,", "[redacted],"},
        ScrubCase{"pat", "ghp_0123456789abcdefXYZ", "[redacted]"},
        ScrubCase{"hex_40", "commit " + std::string(40, 'a'), "commit [redacted]"},
        ScrubCase{"hex_39", "commit " + std::string(39, 'a'), "commit " + std::string(39, 'a')},
        ScrubCase{"jwt_30", jwt_of_length(30), jwt_of_length(30)},
        ScrubCase{"jwt_31", "[" + jwt_of_length(31) + "]", "[[redacted]]"},
        ScrubCase{"newline_becomes_blank", "line one\nline two", "line one line two"},
        ScrubCase{"controls_and_c1",
                  "a\tb\rc\x7f"
                  "d\xc2\x85"
                  "e",
                  "a b c d e"},
        ScrubCase{"blank_runs_kept_ends_trimmed", "  a  b  ", "a  b"},
        ScrubCase{"only_separators", " \t\n\r ", ""},
        ScrubCase{"invalid_utf8", "bad \xff\xfe byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
        ScrubCase{"secret_after_double_blank", "Bearer  sk-abcdefghijklmnopqrst",
                  "Bearer [redacted] [redacted]"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ScrubLength, CutsAtFiveHundredCharactersWithMarker) {
    const std::string text(600, 'x');
    // The marker comes on top of the 500 characters and is not counted among them.
    EXPECT_EQ(scrub_log_text(text), std::string(500, 'x') + "…");
    // Characters, not bytes: 600 two-byte letters keep 500 letters.
    std::string wide;
    for (int i = 0; i < 600; ++i) {
        wide += "é";
    }
    const auto scrubbed = scrub_log_text(wide);
    // The letter takes two bytes and the marker three in UTF-8, so 1003 bytes are expected. A cut
    // by bytes would give about half as many letters.
    EXPECT_EQ(scrubbed.size(), 500 * 2 + std::string("…").size());
}

TEST(ScrubLength, HandlesAMegabyte) {
    std::string text;
    for (int i = 0; i < 65536; ++i) {
        // Each piece is 29 bytes, so the text grows to 1,900,544 bytes. It is there to show that
        // long input is handled; only the two ends of the result are compared.
        text += "word sk-0123456789abcdefghij ";
    }
    const auto scrubbed = scrub_log_text(text);
    EXPECT_TRUE(scrubbed.starts_with("word [redacted] word [redacted]"));
    EXPECT_TRUE(scrubbed.ends_with("…"));
}

struct DirectoryCase {
    std::optional<std::string> home;
    std::optional<std::string> state_home;
    std::optional<std::string> expected;
};

TEST(LogDirectory, FollowsTheBaseDirectoryRules) {
    const DirectoryCase cases[] = {
        {"/srv/people/ana", std::nullopt, "/srv/people/ana/.local/state/corvantine"},
        {"/srv/people/ana", "/srv/state", "/srv/state/corvantine"},
        // Empty or relative values are ignored, as the rules say.
        {"/srv/people/ana", "", "/srv/people/ana/.local/state/corvantine"},
        {"/srv/people/ana", "state", "/srv/people/ana/.local/state/corvantine"},
        {std::nullopt, "/srv/state", "/srv/state/corvantine"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed in every round, so a value from the user's own session
        // cannot decide the outcome.
        cv::testing::ScopedEnv home("HOME", c.home);
        cv::testing::ScopedEnv state("XDG_STATE_HOME", c.state_home);
        const auto dir = cv::log_directory();
        EXPECT_EQ(dir ? std::optional(dir->string()) : std::nullopt, c.expected)
            << c.home.value_or("(no HOME)") << " " << c.state_home.value_or("(unset)");
    }
}

// The order of the members matters: home must exist before env and the paths are built from it,
// and the variables are restored before the directory is removed. XDG_STATE_HOME is unset so that
// the log falls back to the place under HOME.
class LogFile : public ::testing::Test {
  protected:
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{"HOME", home.path().string()};
    cv::testing::ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
    std::filesystem::path dir = home.path() / ".local" / "state" / "corvantine";
    std::filesystem::path current = dir / "corvantine.log";
    std::filesystem::path previous = dir / "corvantine.1.log";
};

TEST_F(LogFile, WritesOneScrubbedLineWithTimeAndTag) {
    // File modes depend on the process's umask, so it is fixed for the call and put back
    // afterwards. With 022, a directory asked for as 0777 becomes 0755 and a file asked for as
    // 0666 becomes 0644.
    const auto mask = ::umask(022);
    cv::append_log("sidecar", "local service stopped\nBearer sk-abcdefghijklmnopqrst");
    ::umask(mask);
    const auto text = cv::testing::read_text(current);
    std::smatch m;
    // The dot does not match a line break, so a match of the whole text also proves that the
    // two-line message became one line.
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d+) sidecar (.*)\n)")));
    EXPECT_EQ(m[2], "local service stopped Bearer [redacted]");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The first field is the time in seconds since 1970; a few seconds are allowed for a slow run.
    EXPECT_LE(std::abs(std::stoll(m[1]) - now), 5);

    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(current.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LogFile, RotatesOnlyAboveTheThreshold) {
    std::filesystem::create_directories(dir);
    // The size is checked before writing and must be above 262144 bytes to rotate. A file of
    // exactly that size still takes the first line, which pushes it over the limit, and the second
    // call then moves it aside and begins a new one.
    cv::testing::write_text(current, std::string(262144, 'a'));
    cv::append_log("error", "at the threshold");
    EXPECT_FALSE(std::filesystem::exists(previous));
    EXPECT_GT(std::filesystem::file_size(current), 262144u);

    cv::append_log("error", "above the threshold");
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_TRUE(cv::testing::read_text(previous).ends_with(" error at the threshold\n"));
    const auto fresh = cv::testing::read_text(current);
    EXPECT_TRUE(fresh.ends_with(" error above the threshold\n"));
    // One line break means that the new file holds the second message alone.
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST_F(LogFile, ConcurrentWritersKeepLinesWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // A line is about 232 bytes, so 400 of them come to some 93 kB. That stays below
                // the rotation limit, and all lines can be looked for in the current file.
                cv::append_log("error",
                               "thread " + std::to_string(t) + " line " + std::string(200, 'x'));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::istringstream lines(cv::testing::read_text(current));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // A line mixed with another thread's would break the pattern, and a lost one would lower
        // the count from 8 times 50.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+ error thread \d line x{200})")))
            << line;
    }
    EXPECT_EQ(count, 400);
}

// append_log must come back without throwing when it has no place to write, since a failed log
// line may not stop its caller.
TEST(LogFailures, DropTheLineSilently) {
    {
        cv::testing::ScopedEnv no_home("HOME", std::nullopt);
        cv::append_log("error", "nowhere to go");
    }
    cv::testing::TempDir home;
    // A file where the log directory should be: the directory cannot be made.
    cv::testing::write_text(home / ".local", "not a directory");
    cv::testing::ScopedEnv env("HOME", home.path().string());
    cv::testing::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    cv::append_log("error", "cannot be written");
    // The file standing in the way must be left as it was, neither replaced by a directory nor
    // written to.
    EXPECT_EQ(cv::testing::read_text(home / ".local"), "not a directory");
}

} // namespace
