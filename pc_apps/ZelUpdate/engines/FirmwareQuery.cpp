// The firmware version query: one command, one answer, run once from the initialisation.
#include <algorithm>
#include <string_view>

#include "app/ZelUpdateDlg.h"
#include "link/Reports.h"

namespace zel {

namespace {

constexpr std::string_view kMisreportedVersion = "V0.1.18 Jun 30 2004";
constexpr std::string_view kCorrectedVersion = "V1.0 Jun 30 2004";

}  // namespace

std::string CZelUpdateDlg::QueryFirmwareVersion() {
    m_commandCode = CMD_GET_VERSION;
    m_blockCount = 0;
    m_commandAux = 0;
    BuildCommandReport(m_commandCode, m_blockCount, m_commandAux);
    SendReport();
    ReceiveReport();

    // The text runs from byte 7 to the first zero byte, or to the end of the report.
    const auto first = InputReport.begin() + REPORT_TEXT_OFFSET;
    const auto end = std::find(first, InputReport.end(), std::uint8_t{0});
    std::string text(first, end);

    if (text == kMisreportedVersion) text = kCorrectedVersion;
    return text;
}

}  // namespace zel
