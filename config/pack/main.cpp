// Build-time packer: turns the front end's static output directory into the asset blob.
//
//   cv_pack_assets [--quality N] [--allow-missing] SPA_DIST OUTPUT
//
// Every regular file becomes one entry keyed by "/" + its relative path, Brotli-compressed.
// A stamp beside the output records the file list with sizes and modification times; when it is
// unchanged the blob is left alone, so an unchanged front end costs no relink.

#include "config/pack/blob_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string key;
    fs::path path;
    std::uintmax_t size = 0;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

// The sources must already be sorted, since their order is part of the text. Quality is included
// so that changing it alone also causes a new pack.
std::string fingerprint(const std::vector<Source>& sources, int quality) {
    std::ostringstream s;
    s << "quality " << quality << '\n';
    for (const auto& f : sources) {
        const auto mtime = fs::last_write_time(f.path).time_since_epoch().count();
        s << f.key << '\t' << f.size << '\t' << mtime << '\n';
    }
    return std::move(s).str();
}

int usage() {
    std::cerr << "usage: cv_pack_assets [--quality N] [--allow-missing] SPA_DIST OUTPUT\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int quality = 7;
    bool allow_missing = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Without a following argument this test fails, which keeps the ++i below within argv.
        if (arg == "--quality" && i + 1 < argc) {
            quality = std::stoi(argv[++i]);
        } else if (arg == "--allow-missing") {
            allow_missing = true;
        } else {
            positional.push_back(arg);
        }
    }
    // Brotli's quality levels run from 0 to 11. Wrong usage exits with 2, failures while packing
    // with 1.
    if (positional.size() != 2 || quality < 0 || quality > 11) {
        return usage();
    }
    const fs::path root = positional[0];
    const fs::path output = positional[1];

    std::vector<Source> sources;
    std::error_code ec;
    // The error_code form gives false for a missing path instead of throwing. With --allow-missing
    // the list then stays empty and the blob is just its 16-byte header with a count of 0.
    if (fs::is_directory(root, ec)) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) {
                // The generic form uses "/" on every platform: with root "dist", the file
                // "dist/js/app.js" gets the key "/js/app.js".
                sources.push_back({"/" + e.path().lexically_relative(root).generic_string(),
                                   e.path(), e.file_size()});
            }
        }
    } else if (!allow_missing) {
        std::cerr << "cv_pack_assets: front_end_missing: " << root.string()
                  << " is not a directory; build web/ first\n";
        return 1;
    }
    // Directory iteration has no fixed order, so without sorting the stamp could differ for an
    // unchanged front end.
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.key < b.key; });

    const fs::path stamp_path = output.string() + ".stamp";
    const std::string stamp = fingerprint(sources, quality);
    // The blob itself must exist too, or a deleted output would not be rebuilt while its stamp
    // remained.
    if (fs::exists(output) && fs::exists(stamp_path) && read_file(stamp_path) == stamp) {
        return 0;
    }

    std::vector<cv::assets::PackedFile> files;
    files.reserve(sources.size());
    for (const auto& s : sources) {
        files.push_back({.key = s.key, .raw = read_file(s.path), .compressed = {}, .raw_size = 0});
    }
    // hardware_concurrency may return 0 when the count is unknown; compress_files then still
    // starts one worker.
    if (auto ok = cv::assets::compress_files(files, quality, std::thread::hardware_concurrency());
        !ok) {
        std::cerr << "cv_pack_assets: " << ok.error() << "\n";
        return 1;
    }
    // Summed now because the files are moved into write_blob next.
    std::uint64_t compressed_total = 0;
    for (const auto& f : files) {
        compressed_total += f.compressed.size();
    }
    const std::string blob = cv::assets::write_blob(std::move(files));

    // Written beside the output and renamed over it, so an interrupted write does not leave a
    // partial blob under the final name. The inner scope closes the stream, flushing it, before
    // the rename.
    const fs::path tmp = output.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!out) {
            std::cerr << "cv_pack_assets: cannot write " << tmp.string() << "\n";
            return 1;
        }
    }
    fs::rename(tmp, output);
    // Written last: a run that stops earlier leaves the old stamp, which does not match these
    // sources, so the next run packs again.
    std::ofstream(stamp_path, std::ios::trunc) << stamp;
    std::cout << "cv_pack_assets: " << sources.size() << " assets, " << compressed_total
              << " bytes compressed (quality " << quality << ")\n";
    return 0;
}
