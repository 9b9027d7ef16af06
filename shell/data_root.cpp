#include "shell/data_root.h"

#include "config/built_in.h"

namespace cv {

// Seam: the console root and build label are resolved by the local-services work.
std::string drovik_root(const App&) {
    return std::string(built_in::shell_source_dir) + "/../..";
}

std::string build_label(const std::string&) {
    return "dev";
}

} // namespace cv
