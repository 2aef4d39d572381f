// libFuzzer target: the hidraw backend's uevent reading and node ordering on any text. Besides
// what the sanitizers see: ids are only found where the text has a HID_ID line; a serial number
// or path read from the text is a piece of it, and never holds a line that begins with one of the
// keys that end a value (such a text is not read at all); node numbers come out in ascending
// order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/HidrawDevices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (zel::hidraw::ParseUeventIds(text) && text.find("HID_ID=") == std::string_view::npos) std::abort();
    if (const auto location = zel::hidraw::ParseUeventLocation(text)) {
        for (const std::string& value : {location->uniq, location->phys}) {
            if (text.find(value) == std::string_view::npos) std::abort();
            for (const char* key : {"\nHID_PHYS=", "\nHID_UNIQ=", "\nMODALIAS="})
                if (value.find(key) != std::string::npos) std::abort();
        }
    }

    // The same bytes as directory entries, split at line ends.
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        names.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<unsigned> nodes = zel::hidraw::OrderHidrawNodes(names);
    if (nodes.size() > names.size()) std::abort();
    for (std::size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i - 1] > nodes[i]) std::abort();
    return 0;
}
