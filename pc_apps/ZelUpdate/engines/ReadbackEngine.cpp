// The read-back engine: copies the programmer's contents into DeviceContents, 16 blocks per
// timer step, and hands over to the status evaluation.
#include <algorithm>
#include <cstdio>

#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"

namespace zel {

void CZelUpdateDlg::ShowProgress() {
    // The prefix is followed by " (%01d%%)...", formatted with the rules of printf.
    const unsigned percent = m_blockIndex * 100u / m_blockCount;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (%01u%%)...", percent);
    m_strStatus = m_strProgressPrefix + suffix;
    UpdateData(false);
}

void CZelUpdateDlg::StepReadback() {
    if (m_readState == READ_REQUEST) {
        m_commandCode = CMD_READ_CONTENTS;
        m_blockCount = 0;
        m_commandAux = 0;
        m_wholeBlockCount = 0;
        BuildCommandReport(m_commandCode, m_blockCount, m_commandAux);

        // The verification vouches for the programmer that was written: no other one is taken.
        const bool verifying = m_updateState == UPDATE_VERIFYING && m_writtenProgrammer.has_value();
        ProgrammerLink.linkUp = FindProgrammer(verifying ? &*m_writtenProgrammer : nullptr);
        if (!ProgrammerLink.linkUp) {
            // Also while an update is being verified: the programmer was not even found.
            ReadbackErrorPath("Error Retrieving Contents!");
            return;
        }
        m_readProgrammer = ProgrammerLink.programmerInterface;  // what an update may write
        SendReport();
        ReceiveReport();
        m_blockCount = ReportField32(InputReport, REPORT_COUNT_OFFSET);

        // DeviceContents has room for the whole contents and no more. A programmer that
        // announces more blocks breaks the protocol; its contents cannot be judged.
        if (ProgrammerLink.linkUp && m_blockCount > CONTENT_BLOCK_COUNT) {
            ReadbackErrorPath(ReadbackWarning());
            return;
        }
        if (m_blockCount > 0) {
            m_blockIndex = 0;
            m_readState = READ_RECEIVING;
        }
    }

    if (m_readState == READ_RECEIVING) {
        while (m_blockIndex < m_blockCount) {
            if (!ProgrammerLink.linkUp) {
                ReadbackErrorPath(ReadbackWarning());
                return;
            }
            // The block is stored whatever arrived, as the status over the buffer expects; it
            // counts as read only when a whole report of this read-back carried it.
            const bool whole = ReceiveReport();
            std::copy_n(InputReport.begin() + REPORT_BLOCK_OFFSET, CONTENT_BLOCK_SIZE,
                        DeviceContents.begin() + static_cast<std::ptrdiff_t>(m_blockIndex * CONTENT_BLOCK_SIZE));
            if (whole) ++m_wholeBlockCount;
            ++m_blockIndex;
            if (m_blockIndex % PROGRESS_BLOCK_INTERVAL == 0) {
                ShowProgress();
                SetTimer(TIMER_READBACK, STEP_INTERVAL_MS);
                return;
            }
        }
    }

    // Completion.
    if (!ProgrammerLink.linkUp) {
        ReadbackErrorPath(ReadbackWarning());
        return;
    }
    m_readState = READ_DONE;
    // A verification's lock lasts until the update's finish.
    if (m_updateState != UPDATE_VERIFYING) ReleaseProgrammerLock();
    ShowContentStatus();
}

const char* CZelUpdateDlg::ReadbackWarning() const {
    return m_updateState == UPDATE_VERIFYING ? "Error Updating Contents!" : "Error Retrieving Contents!";
}

// Every warning of the engines goes through here or UpdateErrorPath: both engine timers die
// before the warning opens, so no step of either engine runs behind it.
void CZelUpdateDlg::ReadbackErrorPath(const char* warning) {
    KillTimer(TIMER_READBACK);
    KillTimer(TIMER_UPDATE);
    ReleaseProgrammerLock();
    HoldSessionEnd({});  // a verification's failure ends its update; otherwise nothing is held
    Warn(warning);
    EndDialog(IDOK);
}

}  // namespace zel
