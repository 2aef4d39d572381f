// libFuzzer target: the hidraw backend's report-descriptor walk on any bytes (what the kernel's
// HIDIOCGRDESC hands over, up to its 4096 bytes). What it guards is what the sanitizers see: no
// read past the descriptor, no overflow in the bit sums, however the items are cut or nested.
// Besides: a descriptor that declares no report ID is not taken for a numbered one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/HidrawDevices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> descriptor(data, size);
    const auto parsed = zel::hidraw::ParseReportDescriptor(descriptor);
    // Report ID is the only global item of tag 8: prefix 0x84 to 0x87.
    const bool mayDeclareId = std::any_of(descriptor.begin(), descriptor.end(),
                                          [](std::uint8_t b) { return (b & 0xFC) == 0x84; });
    if (parsed && parsed->numbered && !mayDeclareId) std::abort();
    return 0;
}
