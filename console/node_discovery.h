#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cv::console {

// Finds a Node.js executable; empty text (and one line on standard error) when there is none.
std::string discover_node();

// The fixed places a Node.js may live, in the order they are tried; those under the home
// directory only when `home` is usable.
std::vector<std::string> node_candidates(const std::optional<std::string>& home);

// Discovery with the fixed places and the time limit of each probe given: the login-shell
// lookup, then "node" on the search path, then each candidate.
std::string discover_node_among(const std::vector<std::string>& candidates,
                                std::chrono::milliseconds probe_limit);

} // namespace cv::console
