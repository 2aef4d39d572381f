// Reports as the utility sends them, built independently of the link code.
#pragma once

#include <cstdint>
#include <vector>

#include "content/ContentLayout.h"

namespace zel::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes CommandReport(std::uint16_t code, std::uint32_t count = 0, std::uint8_t aux = 0) {
    Bytes r(65, 0xAA);
    r[0] = 0;
    r[1] = static_cast<std::uint8_t>(code);
    r[2] = static_cast<std::uint8_t>(code >> 8);
    for (int i = 0; i < 4; ++i) r[3 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    r[7] = aux;
    return r;
}

inline Bytes DataReport(const ContentsBuffer& contents, std::size_t block) {
    Bytes r(65, 0);
    for (std::size_t i = 0; i < CONTENT_BLOCK_SIZE; ++i) r[1 + i] = contents[block * CONTENT_BLOCK_SIZE + i];
    return r;
}

inline std::uint32_t Field32(const Bytes& r, std::size_t at) {
    return std::uint32_t{r[at]} | std::uint32_t{r[at + 1]} << 8 | std::uint32_t{r[at + 2]} << 16 |
           std::uint32_t{r[at + 3]} << 24;
}

// Contents with a pattern that differs from block to block.
inline const ContentsBuffer& PatternContents() {
    static const ContentsBuffer contents = [] {
        ContentsBuffer c;
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
        return c;
    }();
    return contents;
}

}  // namespace zel::testing
