// The programmer's contents: 1536 blocks of 64 bytes, seen at the same time as three regions
// of 32768 bytes, and the four bytes of a region that carry meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

inline constexpr std::size_t CONTENT_BLOCK_SIZE = 64;
inline constexpr std::uint32_t CONTENT_BLOCK_COUNT = 1536;
inline constexpr std::size_t CONTENT_REGION_COUNT = 3;
inline constexpr std::size_t CONTENT_REGION_SIZE = 32768;
inline constexpr std::size_t CONTENT_SIZE = CONTENT_BLOCK_SIZE * CONTENT_BLOCK_COUNT;
static_assert(CONTENT_SIZE == CONTENT_REGION_COUNT * CONTENT_REGION_SIZE);

// Offsets within a region.
inline constexpr std::size_t REGION_VERSION_MAJOR = 0x7F01;  // major XOR key
inline constexpr std::size_t REGION_VERSION_MINOR = 0x7F02;  // minor XOR key
inline constexpr std::size_t REGION_VERSION_KEY = 0x7FFE;    // key, plain
inline constexpr std::size_t REGION_MARKER = 0x7FFF;         // 0xFF: blank (programmer's copy)
inline constexpr std::uint8_t REGION_BLANK_MARKER = 0xFF;

// The bytes of a region's image text: all but the marker.
inline constexpr std::size_t REGION_IMAGE_BYTES = CONTENT_REGION_SIZE - 1;

using ContentsBuffer = std::array<std::uint8_t, CONTENT_SIZE>;

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    // Ordering value: major first, then minor.
    std::uint16_t ComparisonValue() const { return static_cast<std::uint16_t>(major * 256u + minor); }
    friend bool operator==(const Version&, const Version&) = default;
};

// The version of region `region` of a contents buffer.
Version RegionVersion(const ContentsBuffer& contents, std::size_t region);

// "V%01d.%01d".
std::string FormatVersion(const Version& version);

}  // namespace zel
