#pragma once

#include <string>

namespace cv::console {

// Finds a Node.js executable; empty text (and one line on standard error) when there is none.
std::string discover_node();

} // namespace cv::console
