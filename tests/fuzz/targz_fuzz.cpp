// libFuzzer target over the update package unpacker, on a small budget (1 MiB, 64 entries).
// Besides the sanitizers' findings it stops on a broken property:
// - nothing is written outside the target folder (its sibling stays empty);
// - the files written never exceed the budget in bytes or in number.
//
// Input: the package bytes (a gzip'd tar, or anything). Each run unpacks into a fresh folder.

#include "support/targz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void require(bool ok, std::string_view what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
        std::abort();
    }
}

const fs::path& root() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "cv-targz-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cv::targz::Limits budget{
        .max_bytes = 1 << 20, .base_bytes = 1 << 20, .max_ratio = 1, .max_entries = 64};
    const fs::path into = root() / "into";
    const fs::path beside = root() / "beside";
    fs::create_directories(into);
    fs::create_directories(beside);
    (void)cv::targz::unpack(std::string_view(reinterpret_cast<const char*>(data), size), into,
                            budget);
    std::uintmax_t bytes = 0;
    std::size_t files = 0; // folders may also come from the paths of files
    for (const auto& e : fs::recursive_directory_iterator(into)) {
        files += e.is_directory() ? 0 : 1;
        bytes += e.is_regular_file() && !e.is_symlink() ? e.file_size() : 0;
    }
    require(bytes <= budget.bytes_for(size), "written bytes within the budget");
    require(files <= budget.max_entries, "files within the count");
    require(fs::is_empty(beside), "nothing written beside the folder");
    std::error_code ec;
    fs::remove_all(into, ec);
    return 0;
}
