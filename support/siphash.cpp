/*
 * Hashes a byte string under a 128-bit key. The key halves seed four words of state, the input is
 * absorbed as little-endian 64-bit blocks, and extra rounds run before the words are folded into
 * one. The closing block is absorbed even for empty input, so the length takes part in the result.
 */
#include "support/siphash.h"

#include <bit>

namespace cv {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) {
            round();
        }
        v0 ^= m;
    }
};

std::uint64_t load_le(std::string_view bytes) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The step through unsigned char matters: a negative char would be sign-extended and set
        // every higher bit. At most eight bytes may come in, as a shift by 64 is undefined.
        m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return m;
}

} // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view data) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    // For 13 bytes this is 8, which leaves 5 for the closing block.
    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.absorb(load_le(data.substr(i, 8)), compression_rounds);
    }
    // The last block carries the remaining bytes and, in its top byte, the length modulo 256.
    const std::uint64_t last = load_le(data.substr(whole)) | (std::uint64_t{data.size()} << 56);
    s.absorb(last, compression_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace cv
