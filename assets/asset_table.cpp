/*
 * Reads a packed blob: a header with magic bytes and a 64-bit entry count, then an array of
 * fixed-size entries that point at keys and data by offset from the blob's start. The constructor
 * checks the layout once and leaves the count at zero when that fails, so lookups use the offsets
 * without checking again. Found assets are views into the blob, which must outlive them and the
 * table; only read makes a string of its own.
 */
#include "assets/asset_table.h"

#include "support/brotli.h"

#include <cstring>

extern "C" {
extern const std::uint8_t cv_asset_blob_begin[];
extern const std::uint8_t cv_asset_blob_end[];
}

namespace cv::assets {
namespace {

// Copied with memcpy because nothing aligns the blob's bytes for a BlobEntry. The caller keeps the
// index within the count.
BlobEntry entry_at(std::span<const std::uint8_t> blob, std::size_t index) {
    BlobEntry e{};
    std::memcpy(&e, blob.data() + blob_header_size + index * sizeof(BlobEntry), sizeof e);
    return e;
}

bool well_formed(std::span<const std::uint8_t> blob, std::size_t count) {
    const std::size_t size = blob.size();
    // Dividing the space left, rather than multiplying the count, keeps a huge count from wrapping
    // round. The constructor has already made sure that the header fits, so the subtraction cannot
    // go below zero.
    if (count > (size - blob_header_size) / sizeof(BlobEntry)) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto e = entry_at(blob, i);
        // Each offset is tested before it is subtracted, and no offset is added to a length, since
        // that sum could wrap and pass.
        if (e.key_offset > size || e.key_length > size - e.key_offset || e.data_offset > size ||
            e.data_length > size - e.data_offset) {
            return false;
        }
    }
    return true;
}

} // namespace

AssetTable::AssetTable(std::span<const std::uint8_t> blob) : blob_(blob) {
    if (blob.size() < blob_header_size ||
        std::memcmp(blob.data(), blob_magic.data(), blob_magic.size()) != 0) {
        return;
    }
    std::uint64_t count = 0;
    std::memcpy(&count, blob.data() + blob_magic.size(), sizeof count);
    if (well_formed(blob, count)) {
        count_ = count;
    }
}

const AssetTable& AssetTable::built_in() {
    static const AssetTable table(std::span<const std::uint8_t>(
        cv_asset_blob_begin, static_cast<std::size_t>(cv_asset_blob_end - cv_asset_blob_begin)));
    return table;
}

Asset AssetTable::at(std::size_t index) const {
    const auto e = entry_at(blob_, index);
    return Asset{
        .key = std::string_view(reinterpret_cast<const char*>(blob_.data() + e.key_offset),
                                e.key_length),
        .compressed = blob_.subspan(e.data_offset, e.data_length),
        .raw_length = e.raw_length,
    };
}

// Needs the entries in ascending key order as string_view::compare sees it, byte by byte. The
// range [lo, hi) shrinks each round, and an empty table skips the loop.
std::optional<Asset> AssetTable::find(std::string_view key) const {
    std::size_t lo = 0;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const auto e = entry_at(blob_, mid);
        const std::string_view k(reinterpret_cast<const char*>(blob_.data() + e.key_offset),
                                 e.key_length);
        const int c = k.compare(key);
        if (c == 0) {
            return at(mid);
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AssetTable::read(std::string_view key) const {
    const auto asset = find(key);
    if (!asset) {
        return std::nullopt;
    }
    auto bytes = brotli::decompress(asset->compressed, asset->raw_length);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

} // namespace cv::assets
