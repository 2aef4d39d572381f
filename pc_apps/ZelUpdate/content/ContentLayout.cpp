/*
 * Recovers a region's version by XORing its stored major and minor bytes with the region's plain
 * key byte, and formats versions as text.
 */
#include "content/ContentLayout.h"

#include <cstdio>

namespace zel {

Version RegionVersion(const ContentsBuffer& contents, std::size_t region) {
    const std::size_t base = region * CONTENT_REGION_SIZE;
    const std::uint8_t key = contents[base + REGION_VERSION_KEY];
    return Version{static_cast<std::uint8_t>(contents[base + REGION_VERSION_MAJOR] ^ key),
                   static_cast<std::uint8_t>(contents[base + REGION_VERSION_MINOR] ^ key)};
}

std::string FormatVersion(const Version& version) {
    char text[16];
    // Fields widen as needed: 1.12 gives V1.12.
    std::snprintf(text, sizeof text, "V%01d.%01d", static_cast<int>(version.major), static_cast<int>(version.minor));
    return text;
}

}  // namespace zel
