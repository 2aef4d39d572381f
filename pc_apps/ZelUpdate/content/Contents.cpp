/*
 * Decodes the carried hex image texts region by region into a contents buffer and derives each
 * marker byte from the region's key. The carried images' SHA-256 is taken once, from a separate
 * zeroed buffer, so it does not depend on UpdateContents.
 */
#include "content/Contents.h"

#include "content/Sha256.h"

namespace zel {

ContentsBuffer UpdateContents{};
ContentsBuffer DeviceContents{};

namespace {

std::uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
}

}  // namespace

void DecodeImageText(std::string_view text, std::span<std::uint8_t, CONTENT_REGION_SIZE> region) {
    // Stops at 32767 bytes or at the text's end; an odd trailing digit is dropped, and bytes past
    // a short text keep their values.
    for (std::size_t k = 0; k < REGION_IMAGE_BYTES && 2 * k + 1 < text.size(); ++k)
        region[k] = static_cast<std::uint8_t>(HexDigit(text[2 * k]) << 4 | HexDigit(text[2 * k + 1]));
}

void DecodeImageTexts(ContentsBuffer& contents) {
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const std::span<std::uint8_t, CONTENT_REGION_SIZE> region(contents.data() + r * CONTENT_REGION_SIZE,
                                                                  CONTENT_REGION_SIZE);
        DecodeImageText(ContentImageText[r], region);
        // The text never reaches the marker at 0x7FFF, so the marker is set after decoding.
        region[REGION_MARKER] = region[REGION_VERSION_KEY] ^ REGION_MARKER_MASK;
    }
}

void ResetContentBuffers() {
    UpdateContents.fill(0);
    DeviceContents.fill(0);
}

std::string ContentsSha256(const ContentsBuffer& contents) { return Sha256::Hex(Sha256::Of(contents)); }

const std::string& CarriedImagesSha256() {
    static const std::string digest = [] {
        ContentsBuffer images{};
        DecodeImageTexts(images);
        return ContentsSha256(images);
    }();
    return digest;
}

}  // namespace zel
