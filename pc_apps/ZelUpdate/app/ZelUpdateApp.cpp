#include "app/ZelUpdateApp.h"

#include "app/ZelUpdateDlg.h"

namespace zel {

CZelUpdateApp theApp;

bool CZelUpdateApp::InitInstance() {
    AfxGetWindowHost().InitCommonControls();
    CWinApp::InitInstance();
    SetRegistryKey(REGISTRY_KEY);

    CZelUpdateDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace zel
