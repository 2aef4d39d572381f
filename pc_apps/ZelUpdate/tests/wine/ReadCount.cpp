// wine_read_count: how many of a programmer's 1536 block reports a read channel of
// Win32HidDevices receives, when the programmer sends them faster than the reader may take
// them (zel_uhid_programmer --pace-ms=1 in the Wine guest: one report per millisecond, as a
// full-speed device can). It opens the first programmer the system lists as the utility does,
// sends the read command and reads until nothing comes for a second, either
//   continuous  one read after the other, or
//   steps       as the utility's read-back does: 16 reads, then a 5 ms pause (its timer).
// Prints "<mode>: received N of 1536 block reports in T ms" (T from the command to the last
// report). A measurement, not a test: it fails only when there is no programmer, the command
// cannot be sent or nothing at all answers it.
//   wine_read_count continuous|steps
#include <windows.h>

#include <cstdio>
#include <string>

#include "content/ContentLayout.h"
#include "link/ProgrammerIdentity.h"
#include "link/Reports.h"
#include "platform/win32/Win32HidDevices.h"

int main(int argc, char** argv) {
    using namespace zel;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "continuous" && mode != "steps") {
        std::fprintf(stderr, "usage: wine_read_count continuous|steps\n");
        return 2;
    }
    win32::Win32HidDevices devices;
    std::unique_ptr<platform::HidWriteChannel> writer;
    std::unique_ptr<platform::HidReadChannel> reader;
    // winebus adds a device a moment after the kernel made its hidraw node.
    for (int attempt = 0; attempt < 300 && !writer; ++attempt, Sleep(100)) {
        for (const platform::HidInterfaceInfo& info : devices.ListInterfaces()) {
            auto channel = devices.OpenWriteChannel(info);
            platform::HidAttributes attributes;
            if (!channel || !channel->GetAttributes(attributes) || attributes.vendorId != PROGRAMMER_VENDOR_ID ||
                attributes.productId != PROGRAMMER_PRODUCT_ID)
                continue;
            writer = std::move(channel);
            reader = devices.OpenReadChannel(info);
            break;
        }
    }
    if (!writer || !reader) {
        std::fprintf(stderr, "wine_read_count: no programmer\n");
        return 1;
    }
    // A device SetupAPI has just listed is not always ready for I/O yet (a write in the first
    // moments can fail): let it settle.
    Sleep(3000);

    BuildCommandReport(CMD_READ_CONTENTS, 0, 0);
    if (!writer->Write(OutputReport)) {
        std::fprintf(stderr, "wine_read_count: the read command was not sent\n");
        return 1;
    }
    const ULONGLONG start = GetTickCount64();
    ReportBuffer report{};
    // The first answer is the block count; the blocks follow. On a loaded guest the first report
    // can take longer than a second to come through Wine: it gets 10 s.
    constexpr std::uint32_t kFirstTimeoutMs = 10000;
    if (reader->Read(report, kFirstTimeoutMs) != platform::ReadOutcome::Delivered) {
        std::fprintf(stderr, "wine_read_count: no answer to the read command\n");
        return 1;
    }
    std::size_t received = 0;
    while (reader->Read(report, READ_TIMEOUT_MS) == platform::ReadOutcome::Delivered) {
        ++received;
        if (mode == "steps" && received % 16 == 0) Sleep(5);
    }
    const ULONGLONG took = GetTickCount64() - start - READ_TIMEOUT_MS;
    std::printf("%s: received %zu of %u block reports in %llu ms\n", mode.c_str(), received,
                static_cast<unsigned>(CONTENT_BLOCK_COUNT), took);
    return 0;
}
