#include "console/launch.h"
#include "support/percent.h"
#include "support/siphash.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace cv::console {
namespace {

using Bytes = std::array<unsigned char, 32>;

bool read_exactly(const std::string& path, Bytes& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == out.size();
}

// The key of this thread's hashers: drawn once from the system's random source, its first half
// counted up for every hasher so that two hashers never share a key.
struct ThreadKeys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    ThreadKeys() {
        std::uint64_t keys[2] = {};
        if (::getrandom(keys, sizeof keys, 0) != static_cast<ssize_t>(sizeof keys)) {
            // Without a random source the key still differs per process and thread.
            keys[0] = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            keys[1] =
                static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&keys);
        }
        k0 = keys[0];
        k1 = keys[1];
    }
};

// One 64-bit block: a new hasher over the current time in nanoseconds since the epoch, as a
// 128-bit little-endian integer.
std::uint64_t time_hash() {
    thread_local ThreadKeys keys;
    // Nanoseconds since the epoch fit in 64 bits until 2554; the upper half stays zero.
    const auto nanos =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    char le[16] = {};
    for (int i = 0; i < 8; ++i) {
        le[i] = static_cast<char>(static_cast<unsigned char>(nanos >> (8 * i)));
    }
    const std::uint64_t h = siphash(1, 3, keys.k0, keys.k1, std::string_view(le, sizeof le));
    ++keys.k0;
    return h;
}

void fill_from_fallback(Bytes& out) {
    for (std::size_t block = 0; block < 4; ++block) {
        const std::uint64_t h = time_hash();
        for (std::size_t i = 0; i < 8; ++i) {
            out[block * 8 + i] = static_cast<unsigned char>(h >> (8 * i));
        }
    }
}

} // namespace

std::string new_local_secret_from(const std::string& random_source) {
    Bytes bytes{};
    if (!read_exactly(random_source, bytes)) {
        fill_from_fallback(bytes);
    }
    return percent::to_hex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string new_local_secret() {
    return new_local_secret_from("/dev/urandom");
}

} // namespace cv::console
