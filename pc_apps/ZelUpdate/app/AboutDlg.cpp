#include "app/AboutDlg.h"

namespace zel {

CAboutDlg::CAboutDlg() : CDialog(IDD) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_SOFTWARE_VERSION, m_strSoftwareVersion);
    DDX_Text(pDX, IDC_FIRMWARE_VERSION, m_strFirmwareVersion);
}

}  // namespace zel
