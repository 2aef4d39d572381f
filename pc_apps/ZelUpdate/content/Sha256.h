// SHA-256 (FIPS 180-4), in plain C++: the digests the history keeps of the carried images and of
// what a read-back found. No operating system and no crypto library (the Windows build has none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zel {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Adds bytes to the message; any number of calls, of any sizes.
    void Add(std::span<const std::uint8_t> bytes);
    void Add(std::string_view bytes);
    // The digest of everything added. Ends the message: add nothing after it.
    Digest Finish();

    // The digest of `bytes` at once.
    static Digest Of(std::span<const std::uint8_t> bytes);
    // As 64 lower-case hex digits.
    static std::string Hex(const Digest& digest);

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> m_pending{};  // the bytes of a block begun
    std::size_t m_pendingSize = 0;
    std::uint64_t m_length = 0;  // of the message so far, in bytes
};

}  // namespace zel
