/*
 * Cleans the page's title, opens the platform's folder dialog with it and checks what comes back
 * before answering. The responder lives in a shared FolderAnswer owned by the dialog's callback,
 * so the answer is sent either when the callback runs or when its last copy is destroyed. A
 * location that fails a check is answered with null, just like a cancelled dialog.
 */
#include "commands/folder_picker.h"

#include "support/text.h"

#include <memory>
#include <utility>

namespace cv::commands {

namespace {

constexpr std::string_view default_title = "Choose the folder to link";
constexpr std::size_t max_title_chars = 80;
constexpr std::size_t max_path_bytes = 4096;

// The C0 controls (0 to 31), DEL (127) and the C1 controls (128 to 159).
bool is_control(char32_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

// Answers the page once: with the dialog's choice, or with null when the platform lets go of
// the callback without calling it.
class FolderAnswer {
  public:
    explicit FolderAnswer(platform::Responder respond) : respond_(std::move(respond)) {}
    FolderAnswer(const FolderAnswer&) = delete;
    FolderAnswer& operator=(const FolderAnswer&) = delete;
    ~FolderAnswer() { give(std::nullopt); }

    void give(const std::optional<std::string>& folder) {
        // The responder is taken out before it is called, so a second give, including the one from
        // the destructor, finds nothing to call.
        if (auto respond = std::exchange(respond_, nullptr)) {
            respond(folder ? text::json_string(*folder) : std::string("null"));
        }
    }

  private:
    platform::Responder respond_;
};

std::optional<std::string> accepted(std::optional<std::string> location) {
    // If decoding changes the text, it was not valid UTF-8, and the repaired text would name a
    // different path.
    if (!location || text::to_valid_utf8(*location) != *location) {
        return std::nullopt;
    }
    return picked_folder(*location);
}

} // namespace

std::string picker_title(std::optional<std::string_view> title) {
    const std::string_view given = title.value_or("");
    std::string out;
    bool pending_blank = false;
    for (std::size_t i = 0; i < given.size();) {
        const char32_t c = text::next_code_point(given, i);
        if (is_control(c) || text::is_unicode_white_space(c)) {
            // A blank is only remembered here and written before the next kept character, so
            // leading and trailing ones vanish: "  a \n b " becomes "a b".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            pending_blank = false;
        }
        text::append_utf8(out, c);
    }
    // Cut after the blanks are collapsed, so dropped characters do not use up the limit.
    text::truncate_code_points(out, max_title_chars);
    return out.empty() ? std::string(default_title) : out;
}

std::optional<std::string> picked_folder(std::string_view path) {
    // The empty test must come first, as front() needs at least one character.
    if (path.empty() || path.size() > max_path_bytes || path.front() != '/') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < path.size();) {
        if (is_control(text::next_code_point(path, i))) {
            return std::nullopt;
        }
    }
    return std::string(path);
}

void pick_folder(App& app, const std::optional<std::string>& title, platform::Responder respond) {
    // The dialog's answer may take minutes; nothing waits for it.
    auto answer = std::make_shared<FolderAnswer>(std::move(respond));
    app.platform.pick_folder(picker_title(title), [answer](std::optional<std::string> location) {
        answer->give(accepted(std::move(location)));
    });
}

} // namespace cv::commands
