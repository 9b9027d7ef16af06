#pragma once

// The native folder dialog for the page: a safe title in, a plain absolute path (or null) out.

#include "platform/platform.h"
#include "shell/app.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv::commands {

// Any page text made fit for a dialog title: no control characters, single blanks between
// words, at most 80 characters, "Choose the folder to link" when nothing is left.
std::string picker_title(std::optional<std::string_view> title);

// The path when it is 1 to 4096 bytes, begins with "/" and holds no control character.
std::optional<std::string> picked_folder(std::string_view path);

// Shows the dialog and answers, once it has closed, with the chosen folder as JSON text or
// null (cancelled, or a choice that is not a plain path).
void pick_folder(App& app, const std::optional<std::string>& title, platform::Responder respond);

} // namespace cv::commands
