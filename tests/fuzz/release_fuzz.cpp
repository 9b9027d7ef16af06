// libFuzzer target over what the release service and a package's signature hand the updater: the
// release manifest (JSON), the minisign public key and signature files, raw and in base64.
// Besides the sanitizers' findings it stops on a broken property:
// - a refused manifest says "invalid release manifest: …", and no error text grows with the
//   input (a huge input gives a short error).
//
// Input: any bytes, read as each of these.

#include "support/minisign.h"
#include "update/manifest.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t max_error_bytes = 600;

void require(bool ok, std::string_view what, std::string_view detail) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %.*s: %.*s\n", static_cast<int>(what.size()),
                     what.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 2000)),
                     detail.data());
        std::abort();
    }
}

template <class R> void check_error(const R& result, std::string_view what) {
    if (!result) {
        require(result.error().size() <= max_error_bytes, what, result.error());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto json = nlohmann::json::parse(input, nullptr, false);
    if (!json.is_discarded()) {
        const auto manifest = cv::update::read_manifest(json);
        if (!manifest) {
            require(manifest.error().starts_with("invalid release manifest: "),
                    "manifest error names itself", manifest.error());
        }
        check_error(manifest, "manifest error is short");
    }

    const auto key = cv::minisign::parse_public_key(input);
    const auto signature = cv::minisign::parse_signature(input);
    check_error(key, "key error is short");
    check_error(signature, "signature error is short");
    check_error(cv::minisign::decode_public_key(input), "decoded key error is short");
    check_error(cv::minisign::decode_signature(input), "decoded signature error is short");
    if (key && signature) {
        check_error(cv::minisign::verify(*key, *signature, input), "verify error is short");
    }
    return 0;
}
