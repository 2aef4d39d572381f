// The About box: the utility's own version and the programmer's firmware version.
#pragma once

#include <string>

#include "app/framework/DialogFramework.h"

namespace zel {

// The fixed line of the maker's notice in the About box.
inline constexpr const char* MAKER_NOTICE_TEXT = "Copyright (C) 2019 Halvard Charging Systems";

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

    std::string m_strSoftwareVersion;
    std::string m_strFirmwareVersion;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

}  // namespace zel
