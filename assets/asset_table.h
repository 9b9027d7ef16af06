#pragma once

// The built-in front end: an immutable table from key ("/index.html") to Brotli bytes, stored in
// the executable's read-only data. Lookups are exact matches by binary search.

#include "config/blob_format.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv::assets {

struct Asset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t raw_length = 0;
};

class AssetTable {
  public:
    // Reads a packed blob; a blob that is not well formed gives an empty table.
    explicit AssetTable(std::span<const std::uint8_t> blob);

    // The table compiled into this executable.
    static const AssetTable& built_in();

    std::optional<Asset> find(std::string_view key) const;
    std::size_t size() const { return count_; }
    Asset at(std::size_t index) const;

    // Looks the key up and decompresses its bytes.
    std::optional<std::string> read(std::string_view key) const;

  private:
    std::span<const std::uint8_t> blob_;
    std::size_t count_ = 0;
};

} // namespace cv::assets
