// The two content buffers of the run and the images the utility carries.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "content/ContentLayout.h"

namespace zel {

// The carried images, decoded at start-up; constant afterwards.
extern ContentsBuffer UpdateContents;
// The programmer's contents as the last read-backs delivered them; never cleared.
extern ContentsBuffer DeviceContents;

// The carried images: per region 65534 hexadecimal digits, two per byte, high digit first,
// for bytes 0 to 32766 of the region. The marker byte is not in the text.
extern const std::string_view ContentImageText[CONTENT_REGION_COUNT];

// The mask that makes a carried image's marker from its key byte. With the carried keys it
// gives no region the blank marker.
inline constexpr std::uint8_t REGION_MARKER_MASK = 0x96;

// Decodes one region's text (two digits a byte, high digit first, either case) into the first
// bytes of `region`, at most REGION_IMAGE_BYTES. Tests nothing.
void DecodeImageText(std::string_view text, std::span<std::uint8_t, CONTENT_REGION_SIZE> region);

// Decodes the three image texts into `contents` and sets each region's marker byte.
void DecodeImageTexts(ContentsBuffer& contents);

// Both buffers back to their program-start state (all zero).
void ResetContentBuffers();

// The SHA-256 of `contents` (all 98304 bytes, the three regions in order), as 64 lower-case hex
// digits.
std::string ContentsSha256(const ContentsBuffer& contents);
// The SHA-256 of the carried images as an update writes them: the 98304 bytes DecodeImageTexts
// makes (each region's image and its marker byte). Worked out once; the same on every system.
const std::string& CarriedImagesSha256();

}  // namespace zel
