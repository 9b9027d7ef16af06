#pragma once

// Saving a download the page fetched: a clean name in the user's Downloads folder, never
// replacing a file that is already there.

#include "platform/platform.h"
#include "shell/app.h"

#include <string>
#include <string_view>

namespace cv::commands {

// The wanted name made safe: the last path component, only letters, digits, blanks and
// "()-._", no leading dot or blank, at most 120 characters, never empty.
std::string sanitize_download_name(std::string_view wanted);

// Writes the request's raw body to a new file in the Downloads folder, shows it in the file
// manager and answers its full path. A large body may come as a save in parts instead (see
// download_parts.h): its steps answer the save's id, null for each part, and the path.
// Answers are JSON texts.
Result<std::string> save_download(App& app, const platform::CommandRequest& request);

// The page went away (a reload, a navigation, the window closing): the saves in parts it began
// end with it, their files removed and their space released at once.
void end_page_saves();

} // namespace cv::commands
