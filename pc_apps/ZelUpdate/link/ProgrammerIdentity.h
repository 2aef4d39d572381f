// The programmer's USB identity: the only thing discovery recognises it by.
#pragma once

#include <cstdint>

namespace zel {

inline constexpr std::uint16_t PROGRAMMER_VENDOR_ID = 0x1209;
inline constexpr std::uint16_t PROGRAMMER_PRODUCT_ID = 0x5AE1;

}  // namespace zel
