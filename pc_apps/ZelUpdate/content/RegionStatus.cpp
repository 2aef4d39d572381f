// How the programmer's contents stand against the carried images: the region comparison, the
// byte-for-byte verification and the status shown at the end of a read-back.
#include <algorithm>

#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"

namespace zel {

void CZelUpdateDlg::CompareRegions() {
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        if (DeviceContents[r * CONTENT_REGION_SIZE + REGION_MARKER] == REGION_BLANK_MARKER) {
            m_regionState[r] = REGION_BLANK;
            continue;
        }
        m_deviceVersion[r] = RegionVersion(DeviceContents, r);
        const std::uint16_t d = m_deviceVersion[r].ComparisonValue();
        const std::uint16_t u = m_imageVersion[r].ComparisonValue();
        m_regionState[r] = d == u ? REGION_SAME : d > u ? REGION_NEWER : REGION_OLDER;
    }
}

// Equal only when the last read-back delivered every one of the 1536 blocks whole: a block the programmer never sent, sent short, or lost to a read error
// leaves bytes of an earlier report in DeviceContents, and those prove nothing.
bool CZelUpdateDlg::VerifyContents() {
    return m_wholeBlockCount == CONTENT_BLOCK_COUNT && DeviceContents == UpdateContents;
}

void CZelUpdateDlg::ShowContentStatus() {
    CompareRegions();

    const auto count = [this](std::int32_t state) {
        return std::count(m_regionState.begin(), m_regionState.end(), state);
    };
    const auto showVersions = [this](const char* suffix) {
        m_strCurrentCharger = FormatVersion(m_deviceVersion[0]) + suffix;
        m_strCurrentDisplay = FormatVersion(m_deviceVersion[1]) + suffix;
        m_strCurrentProgrammer = FormatVersion(m_deviceVersion[2]) + suffix;
    };

    bool updateNeeded = true;
    if (count(REGION_BLANK) == static_cast<std::ptrdiff_t>(CONTENT_REGION_COUNT)) {
        m_strCurrentCharger = m_strCurrentDisplay = m_strCurrentProgrammer = "Blank";
        m_strStatus = "Programmer is Blank - Update Needed";
    } else if (count(REGION_BLANK) > 0) {
        m_strCurrentCharger = m_strCurrentDisplay = m_strCurrentProgrammer = "Interrupted";
        m_strStatus = "Last Update was Interrupted - Update Needed";
    } else if (count(REGION_NEWER) > 0) {
        showVersions("");
        m_strStatus = "Ready";
    } else if (count(REGION_OLDER) > 0) {
        showVersions("");
        m_strStatus = "One or More Updates Available - Update Needed";
    } else if (VerifyContents()) {
        showVersions("");
        m_strStatus = "Programmer is Up-to-Date - No Update Needed";
        updateNeeded = false;
    } else {
        showVersions("?");
        m_strStatus = "Content Verification Error - Update Needed";
    }
    EnableDlgItem(IDC_BUTTON_UPDATE, updateNeeded);
    UpdateData(false);
}

}  // namespace zel
