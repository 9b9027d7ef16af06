// Seams: the Go menu and the geometry memory are not wired in yet.
#include "windows/geometry.h"
#include "windows/go_menu.h"

namespace cv::windows {

Status install_go_menu(App&) {
    return {};
}
void restore_and_remember_geometry(App&) {}

} // namespace cv::windows
