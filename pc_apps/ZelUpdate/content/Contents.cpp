#include "content/Contents.h"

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

void DecodeImageTexts(ContentsBuffer& contents) {
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const std::string_view text = ContentImageText[r];
        const std::size_t base = r * CONTENT_REGION_SIZE;
        for (std::size_t k = 0; k < REGION_IMAGE_BYTES && 2 * k + 1 < text.size(); ++k)
            contents[base + k] = static_cast<std::uint8_t>(HexDigit(text[2 * k]) << 4 | HexDigit(text[2 * k + 1]));
        contents[base + REGION_MARKER] = contents[base + REGION_VERSION_KEY] ^ REGION_MARKER_MASK;
    }
}

void ResetContentBuffers() {
    UpdateContents.fill(0);
    DeviceContents.fill(0);
}

}  // namespace zel
