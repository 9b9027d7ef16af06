#pragma once

#include <string_view>

namespace cv::assets {

// The media type recognised from the content's leading bytes, or empty when none is.
std::string_view sniff_media_type(std::string_view bytes);

// The media type for a request path's extension (text after the last ".").
std::string_view media_type_for_extension(std::string_view path);

// The served type: ".svg" paths by extension, otherwise sniffing first, then the extension.
std::string_view media_type(std::string_view path, std::string_view bytes);

} // namespace cv::assets
