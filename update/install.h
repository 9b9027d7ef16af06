#pragma once

// Installing a downloaded release package: its signature is checked before any byte of it is
// unpacked; it is unpacked beside the running bundle and swapped in with one atomic exchange,
// so the bundle is at every moment either the old one or the new one, whole.

#include "support/minisign.h"
#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace cv::update {

inline constexpr std::string_view no_extract_path =
    "Failed to determine updater package extract path.";
inline constexpr std::string_view no_temp_dir = "failed to create temporary directory";
inline constexpr std::string_view binary_not_found =
    "binary for the current target not found in the archive";

// The signed text that names a release: "corvantine VERSION [PLATFORM]", the trusted comment
// the release builder writes.
inline constexpr std::string_view signed_name = "corvantine";

// The trusted comment `comment` must name `version`: the signature covers the comment, so an
// older package served under a newer version number is refused.
Status check_signed_version(std::string_view comment, std::string_view version);

// Verifies `package` against `signature` (base64 of the signature file) with `key`, and that the
// signature names `version`, then replaces the bundle that holds `executable` (the bundle is the
// executable's folder) with the package's one top folder, and keeps the replaced bundle as the
// previous one (see update/rollback.h). Gives the executable's path in the new bundle.
Result<std::filesystem::path> install_package(std::string_view package, std::string_view signature,
                                              std::string_view version,
                                              const minisign::PublicKey& key,
                                              const std::filesystem::path& executable);

} // namespace cv::update
