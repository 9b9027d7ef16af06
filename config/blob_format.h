#pragma once

// Layout of the packed front end (written by the build's packer, read by the asset table).
// Little-endian throughout:
//   header  "CVASSET1", u64 entry count
//   entries one per asset, sorted by key bytes: key offset, key length, data offset,
//           compressed length, decompressed length (all u64, offsets from the blob start)
//   keys    the key texts, back to back
//   data    the Brotli streams, back to back

#include <array>
#include <cstdint>

namespace cv::assets {

inline constexpr std::array<char, 8> blob_magic = {'C', 'V', 'A', 'S', 'S', 'E', 'T', '1'};

struct BlobEntry {
    std::uint64_t key_offset;
    std::uint64_t key_length;
    std::uint64_t data_offset;
    std::uint64_t data_length;
    std::uint64_t raw_length;
};
static_assert(sizeof(BlobEntry) == 40);

inline constexpr std::size_t blob_header_size = 16;

} // namespace cv::assets
