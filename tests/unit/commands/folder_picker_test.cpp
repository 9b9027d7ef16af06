/*
 * Tests the pick_folder command and its two text filters. On the way in, picker_title turns the
 * page's optional title into one short line; on the way out, picked_folder decides whether the
 * dialog's path may go back to the page. The command tests run both together with a scripted
 * dialog and expect a JSON string or null.
 */
#include "commands/folder_picker.h"
#include "tests/unit/commands/call.h"

#include <gtest/gtest.h>

namespace {

using cv::testing::call;
using cv::testing::json_request;

// Runs of white space and control characters shrink to one space and the ends are trimmed; if
// nothing remains, the fallback is used, as for "\x01\x7f".
TEST(PickerTitle, MakesAnyPageTextASingleLineTitle) {
    const std::string fallback = "Choose the folder to link";
    struct Case {
        std::optional<std::string> given;
        std::string title;
    };
    const std::vector<Case> cases = {
        {std::nullopt, fallback},
        {"", fallback},
        {" \t \t ", fallback},
        {"\x01\x7f", fallback},
        {"Link a folder", "Link a folder"},
        {"Link\na folder", "Link a folder"},
        {"  Link \r\n\t  a\x1b folder  ", "Link a folder"},
        {"Link\xC2\x85"
         "a\xE2\x80\x83"
         "folder",
         "Link a folder"}, // C1 NEL, em space
        {std::string(100, 't'), std::string(80, 't')},
        // Eighty characters, not eighty bytes.
        {[] {
             // 100 two-byte letters make 200 bytes and the expected title has 160. A cut at 80
             // bytes would keep only 40 letters.
             std::string s;
             for (int i = 0; i < 100; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cv::commands::picker_title(c.given), c.title) << c.given.value_or("(none)");
    }
}

TEST(PickedFolder, AcceptsOnlyPlainAbsolutePaths) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The limit counts the leading slash: 4095 letters make 4096 bytes and pass, one more is
    // refused. The last case is a control character encoded in two bytes, which a check of single
    // ASCII bytes would miss.
    const std::vector<Case> cases = {
        {"/home/me/project", true},
        {"/", true},
        {"/home/me/caf\xC3\xA9 folder", true},
        {"/" + std::string(4095, 'a'), true},
        {"/" + std::string(4096, 'a'), false},
        {"", false},
        {"home/me/project", false},
        {"./project", false},
        {"/home/me/line\nbreak", false},
        {"/home/me/tab\tbed", false},
        {"/home/me/del\x7f", false},
        {"/home/me/c1\xC2\x9b", false},
    };
    for (const auto& c : cases) {
        const auto picked = cv::commands::picked_folder(c.path);
        EXPECT_EQ(picked.has_value(), c.accepted) << c.path;
        if (picked) {
            // An accepted path comes back unchanged, since an altered one could name another
            // folder.
            EXPECT_EQ(*picked, c.path);
        }
    }
}

TEST(PickFolder, AnswersTheChosenFolderOrNullAfterTheDialogCloses) {
    struct Case {
        std::string body;
        std::optional<std::string> chosen;
        std::string title;
        std::string answer;
    };
    // A cancelled dialog and a refused path both answer null, so the page cannot tell them apart.
    // The last path is not valid UTF-8 and could not be put into JSON text as it is.
    const std::vector<Case> cases = {
        {"{}", "/home/me/project", "Choose the folder to link", R"("/home/me/project")"},
        {R"({"title":null})", "/srv/data", "Choose the folder to link", R"("/srv/data")"},
        {R"({"title":"Link\na repo"})", std::nullopt, "Link a repo", "null"},
        {R"({"title":"  "})", "/home/me/line\nbreak", "Choose the folder to link", "null"},
        {"{}", "relative/path", "Choose the folder to link", "null"},
        {"{}", std::string("/home/me/bad\xFF"), "Choose the folder to link", "null"},
    };
    for (const auto& c : cases) {
        cv::testing::TestApp t;
        t.platform.answer_next_dialog(c.chosen);
        EXPECT_EQ(call(t.app, json_request("pick_folder", c.body)), c.answer) << c.body;
        // One title in the list means the dialog was opened once, also where the answer is null.
        EXPECT_EQ(t.platform.dialog_titles(), std::vector<std::string>{c.title});
    }
}

// A dialog service that loses its callback closes the channel without a value.
class ForgetfulPlatform : public cv::platform::HeadlessPlatform {
  public:
    // The callback is destroyed unused when this returns, so the command has to notice the loss
    // and still answer.
    void pick_folder(const std::string&, std::function<void(std::optional<std::string>)>) override {
    }
};

TEST(PickFolder, ADialogThatNeverAnswersGivesNull) {
    cv::testing::TestAppOn<ForgetfulPlatform> t;
    EXPECT_EQ(call(t.app, json_request("pick_folder", "{}")), "null");
}

} // namespace
