// The update engine: the write command, 1536 data reports in steps of 16, the
// acknowledgement, then a verifying read-back and the byte-for-byte comparison.
#include <algorithm>

#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"

namespace zel {

void CZelUpdateDlg::StepUpdate() {
    switch (m_updateState) {
    case UPDATE_START:
        m_commandCode = CMD_WRITE_CONTENTS;
        m_blockCount = CONTENT_BLOCK_COUNT;
        m_commandAux = 0;
        BuildCommandReport(m_commandCode, m_blockCount, m_commandAux);

        // The update goes to the programmer the read-back read, or to none: another one, free
        // while that one is busy with another of our processes or gone, was never read, and its
        // contents are not those the window shows. A failed discovery leaves lockRefused telling
        // busy from gone.
        ProgrammerLink.linkUp = FindProgrammer(m_readProgrammer ? &*m_readProgrammer : nullptr);
        if (!ProgrammerLink.linkUp) {
            // The error path, not a bare warning: a poll of the previous update's verification
            // may still be pending (Update pressed just before it), and it must not run this
            // start again behind the warning.
            UpdateErrorPath();
            return;
        }
        m_writtenProgrammer = ProgrammerLink.programmerInterface;  // what the verification reads back
        SendReport();  // a failed write is caught by the first sending step

        m_blockIndex = 0;
        m_updateState = UPDATE_SENDING;
        m_strProgressPrefix = "Updating Contents - Sending Update";
        SetTimer(TIMER_UPDATE, UPDATE_SETTLE_MS);
        return;

    case UPDATE_SENDING:
        while (m_blockIndex < m_blockCount) {
            if (!ProgrammerLink.linkUp) {
                UpdateErrorPath();
                return;
            }
            std::copy_n(UpdateContents.begin() + static_cast<std::ptrdiff_t>(m_blockIndex * CONTENT_BLOCK_SIZE),
                        CONTENT_BLOCK_SIZE, OutputReport.begin() + REPORT_BLOCK_OFFSET);
            SendReport();
            ++m_blockIndex;
            if (m_blockIndex % PROGRESS_BLOCK_INTERVAL == 0) {
                ShowProgress();
                SetTimer(TIMER_UPDATE, STEP_INTERVAL_MS);
                return;
            }
        }

        // After the last block.
        if (!ProgrammerLink.linkUp) {
            UpdateErrorPath();
            return;
        }
        ReceiveReport();  // the acknowledgement: awaited, never looked at

        m_updateState = UPDATE_VERIFYING;
        m_strProgressPrefix = "Retrieving Contents for Update Verification";
        m_readState = READ_REQUEST;
        StepReadback();
        [[fallthrough]];

    case UPDATE_VERIFYING:
        if (m_readState != READ_DONE) {
            SetTimer(TIMER_UPDATE, STEP_INTERVAL_MS);
            return;
        }
        m_updateState = UPDATE_FINISHED;
        ReleaseProgrammerLock();
        HoldSessionEnd({});

        if (VerifyContents()) {
            EnableDlgItem(IDC_BUTTON_UPDATE, false);
            EnableDlgItem(IDC_BUTTON_EXIT, true);
            m_strStatus = "Update Complete";
            CompareRegions();
        } else {
            EnableDlgItem(IDC_BUTTON_UPDATE, true);
            EnableDlgItem(IDC_BUTTON_EXIT, true);
            m_strStatus = "Update Failed - Retry Update";
            m_strCurrentCharger = m_strCurrentDisplay = m_strCurrentProgrammer = "N/A";
        }
        UpdateData(false);
        return;

    default:
        return;
    }
}

void CZelUpdateDlg::UpdateErrorPath() {
    KillTimer(TIMER_UPDATE);
    KillTimer(TIMER_READBACK);
    ReleaseProgrammerLock();
    HoldSessionEnd({});  // nothing more is sent: the session need not wait for the warning
    Warn("Error Updating Contents!");
    EndDialog(IDOK);
}

}  // namespace zel
