// Build-time packer: turns the front end's static output directory into the asset blob.
//
//   cv_pack_assets [--quality N] [--allow-missing] SPA_DIST OUTPUT
//
// Every regular file becomes one entry keyed by "/" + its relative path, Brotli-compressed.
// A stamp beside the output records the file list with sizes and modification times; when it is
// unchanged the blob is left alone, so an unchanged front end costs no relink.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/blob_format.h"
#include "support/brotli.h"

namespace fs = std::filesystem;

namespace {

// One asset on its way into the blob: key, path and size come from the directory scan, and
// compressed stays empty until a worker fills it.
struct File {
    std::string key;
    fs::path path;
    std::uintmax_t size = 0;
    std::string compressed;
};

// Reports no error of its own: an unreadable file comes back as short or empty text, so callers
// compare the result with something they already know.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

// Reads each file's modification time but not its content. Quality is part of the text, so going
// from 9 to 11 repacks even when no file changed.
std::string fingerprint(const std::vector<File>& files, int quality) {
    std::ostringstream s;
    s << "quality " << quality << '\n';
    for (const auto& f : files) {
        const auto mtime = fs::last_write_time(f.path).time_since_epoch().count();
        s << f.key << '\t' << f.size << '\t' << mtime << '\n';
    }
    return std::move(s).str();
}

// Appends the object's bytes as they lie in memory, in the byte order of the machine running the
// packer. T must be trivially copyable.
template <class T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

int usage() {
    std::cerr << "usage: cv_pack_assets [--quality N] [--allow-missing] SPA_DIST OUTPUT\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int quality = 9;
    bool allow_missing = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quality" && i + 1 < argc) {
            quality = std::stoi(argv[++i]);
        } else if (arg == "--allow-missing") {
            allow_missing = true;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || quality < 0 || quality > 11) {
        return usage();
    }
    const fs::path root = positional[0];
    const fs::path output = positional[1];

    std::vector<File> files;
    std::error_code ec;
    // The error_code overload turns a missing path into false instead of an exception. With
    // --allow-missing the file list then stays empty and a blob with zero entries is still
    // written.
    if (fs::is_directory(root, ec)) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) {
                files.push_back(File{.key = "/" + e.path().lexically_relative(root).generic_string(),
                                     .path = e.path(),
                                     .size = e.file_size(),
                                     .compressed = {}});
            }
        }
    } else if (!allow_missing) {
        std::cerr << "cv_pack_assets: front_end_missing: " << root.string()
                  << " is not a directory; build web/ first\n";
        return 1;
    }
    // Directory iteration has no specified order. Sorting by key makes the stamp and the blob
    // layout the same for the same set of files.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    const fs::path stamp_path = output.string() + ".stamp";
    const std::string stamp = fingerprint(files, quality);
    // The stamp alone is not enough: if the output was deleted, it has to be built again even
    // though the file list still matches.
    if (fs::exists(output) && fs::exists(stamp_path) && read_file(stamp_path) == stamp) {
        return 0;
    }

    // Compress on every core: this is the slow part of a build with a large front end.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the count is unknown; at least one worker must run.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < n; ++w) {
        workers.emplace_back([&] {
            // The atomic increment gives each index to exactly one worker, so the threads write to
            // different elements without a lock. The vector must not grow or shrink while they
            // run.
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const std::string raw = read_file(files[i].path);
                auto packed = cv::brotli::compress(
                    std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()),
                    quality, 24);
                // A size other than the scanned one means the read fell short or the file changed
                // since the scan, and the entry would then record a wrong original size.
                if (!packed || raw.size() != files[i].size) {
                    failed = true;
                    return;
                }
                files[i].compressed = std::move(*packed);
            }
        });
    }
    // After the joins, the failed flag and every compressed text can be read by this thread alone.
    for (auto& t : workers) {
        t.join();
    }
    if (failed) {
        std::cerr << "cv_pack_assets: could not read or compress the front end\n";
        return 1;
    }

    std::string blob(cv::assets::blob_magic.begin(), cv::assets::blob_magic.end());
    put<std::uint64_t>(blob, files.size());
    // Layout: magic, entry count, entry table, all keys, all data. Offsets count from the start of
    // the blob, so blob_header_size must equal the magic plus the 8-byte count.
    std::uint64_t key_offset = cv::assets::blob_header_size + files.size() * sizeof(cv::assets::BlobEntry);
    std::uint64_t data_offset = key_offset;
    for (const auto& f : files) {
        data_offset += f.key.size();
    }
    // With keys "/a.js" and "/index.html", of 5 and 11 bytes, the second key starts 5 bytes after
    // the first and the data starts 16 bytes after the first key. The loops below must append in
    // this same file order.
    for (const auto& f : files) {
        put(blob, cv::assets::BlobEntry{key_offset, f.key.size(), data_offset,
                                        f.compressed.size(), f.size});
        key_offset += f.key.size();
        data_offset += f.compressed.size();
    }
    std::uint64_t compressed_total = 0;
    for (const auto& f : files) {
        blob += f.key;
    }
    for (const auto& f : files) {
        blob += f.compressed;
        compressed_total += f.compressed.size();
    }

    // Writing beside the output and renaming afterwards keeps a half-written blob from appearing
    // under the final name. The inner scope closes the stream before the rename.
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
    // The stamp goes last: if the run stops before this point, the old stamp no longer matches and
    // the next run packs again.
    std::ofstream(stamp_path, std::ios::trunc) << stamp;
    std::cout << "cv_pack_assets: " << files.size() << " assets, " << compressed_total
              << " bytes compressed (quality " << quality << ")\n";
    return 0;
}
