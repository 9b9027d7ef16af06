/*
 * Wraps the Brotli encoder and both forms of the decoder behind Result. Compression sizes its
 * buffer from the library's upper bound and trims it afterwards. Decompression tries a single call
 * when a size hint is given and turns to the stream decoder when that does not yield exactly the
 * hinted size, so a wrong hint costs time but not the result.
 */
#include "support/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <memory>

namespace cv::brotli {

Result<std::string> compress(std::span<const std::uint8_t> data, int quality, int window_bits) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    if (out.empty()) {
        out.resize(data.size() + 1024);
    }
    // Goes in as the room available and comes back as the bytes written, which the resize below
    // uses to drop the unused tail.
    std::size_t out_size = out.size();
    if (BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, data.size(), data.data(),
                              &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return fail("brotli_compress_failed");
    }
    out.resize(out_size);
    return out;
}

Result<std::string> decompress(std::span<const std::uint8_t> data, std::size_t size_hint) {
    if (size_hint > 0) {
        // One-shot: the table knows each asset's size, so the common case allocates once.
        std::string out(size_hint, '\0');
        std::size_t out_size = out.size();
        // With a hint of 100, a stream of 120 bytes fails here and one of 80 gives a different
        // out_size; both start again from the first input byte below.
        if (BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                                    reinterpret_cast<std::uint8_t*>(out.data())) ==
                BROTLI_DECODER_RESULT_SUCCESS &&
            out_size == size_hint) {
            return out;
        }
    }
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) {
        return fail("brotli_decoder_unavailable");
    }
    std::string out;
    std::size_t avail_in = data.size();
    const std::uint8_t* next_in = data.data();
    std::uint8_t chunk[65536];
    while (true) {
        std::size_t avail_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                     &next_out, nullptr);
        // avail_out is the space left over: 536 bytes free means 65000 were produced.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            return fail(std::string("brotli_corrupt: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
        // The whole input was offered at the start, so a request for more means it ended early.
        // When more output room is needed instead, the loop goes round with an emptied chunk.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return fail("brotli_corrupt: truncated stream");
        }
    }
}

} // namespace cv::brotli
