#include <algorithm>
#include <span>

#include "link/ProgrammerLink.h"
#include "link/Reports.h"

namespace zel {

ReportBuffer OutputReport{};
ReportBuffer InputReport{};

namespace {

void TakeLinkDown(bool writeChannelFirst) {
    ProgrammerLinkRecord& link = ProgrammerLink;
    if (writeChannelFirst) {
        link.writeHandle.reset();
        link.readHandle.reset();
    } else {
        link.readHandle.reset();
        link.writeHandle.reset();
    }
    link.linkUp = false;
}

}  // namespace

void BuildCommandReport(std::int32_t code, std::uint32_t count, std::int32_t aux) {
    const auto wireCode = static_cast<std::uint16_t>(code);
    OutputReport[REPORT_ID_OFFSET] = 0;
    OutputReport[REPORT_CODE_OFFSET] = static_cast<std::uint8_t>(wireCode);
    OutputReport[REPORT_CODE_OFFSET + 1] = static_cast<std::uint8_t>(wireCode >> 8);
    for (std::size_t i = 0; i < 4; ++i)
        OutputReport[REPORT_COUNT_OFFSET + i] = static_cast<std::uint8_t>(count >> (8 * i));
    OutputReport[REPORT_AUX_OFFSET] = static_cast<std::uint8_t>(aux);
    std::fill(OutputReport.begin() + REPORT_FILL_OFFSET, OutputReport.end(), REPORT_FILL_BYTE);
}

std::uint32_t ReportField32(const ReportBuffer& report, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{report[offset + i]} << (8 * i);
    return value;
}

void SendReport() {
    ProgrammerLinkRecord& link = ProgrammerLink;
    if (link.writeHandle == nullptr) {
        // A link that is already down: the write fails at once and nothing is closed twice.
        TakeLinkDown(true);
        return;
    }
    const std::size_t length = std::min<std::size_t>(link.outputReportLength, OutputReport.size());
    if (!link.writeHandle->Write(std::span<const std::uint8_t>(OutputReport).first(length))) TakeLinkDown(true);
}

bool ReceiveReport() {
    ProgrammerLinkRecord& link = ProgrammerLink;
    bool timedOut = false;
    bool whole = false;
    if (link.readHandle != nullptr) {
        link.readEvent.signalled = false;  // starting a read clears the event
        const std::size_t length = std::min<std::size_t>(link.inputReportLength, InputReport.size());
        std::size_t delivered = 0;
        switch (link.readHandle->Read(std::span<std::uint8_t>(InputReport).first(length), READ_TIMEOUT_MS, delivered)) {
        case platform::ReadOutcome::Delivered:
            whole = length == InputReport.size() && delivered == length;
            break;
        case platform::ReadOutcome::Failed:
            break;  // the read ended and set the event: the wait is over, the link stays
        case platform::ReadOutcome::Rejected:
            // A read that fails at once sets nothing: the wait runs its whole time.
            AttachedHidDevices().Pause(READ_TIMEOUT_MS);
            timedOut = true;
            break;
        case platform::ReadOutcome::TimedOut:
            timedOut = true;
            break;
        }
    } else if (!link.readEvent.signalled) {
        // No channel, so no read starts; only the event left signalled at its creation could
        // end the wait early.
        AttachedHidDevices().Pause(READ_TIMEOUT_MS);
        timedOut = true;
    }
    if (timedOut) TakeLinkDown(false);
    link.readEvent.signalled = false;
    return whole;
}

}  // namespace zel
