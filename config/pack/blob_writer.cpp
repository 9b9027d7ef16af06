/*
 * Compresses the files in parallel, then lays them out as one blob. compress_files must succeed
 * first, because write_blob takes its lengths from the fields that it fills.
 */
#include "config/pack/blob_writer.h"

#include "config/blob_format.h"
#include "support/brotli.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace cv::assets {
namespace {

// Copies the value's bytes as they lie in memory, so T must be trivially copyable and free of
// padding.
template <class T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

Status compress_files(std::vector<PackedFile>& files, int quality, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(1u, threads); ++w) {
        workers.emplace_back([&] {
            // The atomic counter gives each index to one worker, so the elements need no lock.
            for (std::size_t i = next++; i < files.size(); i = next++) {
                auto& f = files[i];
                auto packed = brotli::compress(
                    std::span(reinterpret_cast<const std::uint8_t*>(f.raw.data()), f.raw.size()),
                    quality, 24);
                if (!packed) {
                    failed = true;
                    return;
                }
                f.raw_size = f.raw.size();
                f.compressed = std::move(*packed);
                // Swapping with an empty string frees the memory at once, which clear() need not
                // do; the size had to be saved before this.
                std::string().swap(f.raw);
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    if (failed) {
        return fail("brotli_compress_failed: a front-end file could not be compressed");
    }
    return {};
}

std::string write_blob(std::vector<PackedFile> files) {
    // std::string compares as unsigned bytes, which is the key order the format asks for.
    std::sort(files.begin(), files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
    std::string blob(blob_magic.begin(), blob_magic.end());
    put<std::uint64_t>(blob, files.size());
    // Two files "/a" and "/bc" put the keys at 16 + 2 * 40 = 96 and the data at 96 + 5 = 101; the
    // second entry's key is then at 98.
    std::uint64_t key_offset = blob_header_size + files.size() * sizeof(BlobEntry);
    std::uint64_t data_offset = key_offset;
    for (const auto& f : files) {
        data_offset += f.key.size();
    }
    for (const auto& f : files) {
        put(blob,
            BlobEntry{key_offset, f.key.size(), data_offset, f.compressed.size(), f.raw_size});
        key_offset += f.key.size();
        data_offset += f.compressed.size();
    }
    for (const auto& f : files) {
        blob += f.key;
    }
    for (const auto& f : files) {
        blob += f.compressed;
    }
    return blob;
}

} // namespace cv::assets
