// Seams: links are not handled yet; every link is dropped and every navigation allowed.
#include "links/deep_links.h"
#include "links/navigation.h"

namespace cv::links {

std::function<void(const std::string&)> deep_link_handler(App&) {
    return [](const std::string&) {};
}
bool allow_navigation(const std::string&) {
    return true;
}

} // namespace cv::links
