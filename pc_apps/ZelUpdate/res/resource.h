// Resource and command identifiers. Included by the resource script as well as by C++.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_ZELUPDATE_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_BUTTON_UPDATE 1008
#define IDC_BUTTON_EXIT 1009
#define IDC_CURRENT_CHARGER 1010
#define IDC_LATEST_CHARGER 1011
#define IDC_CURRENT_DISPLAY 1012
#define IDC_LATEST_DISPLAY 1013
#define IDC_CURRENT_PROGRAMMER 1014
#define IDC_LATEST_PROGRAMMER 1015
#define IDC_STATUS 1016
#define IDC_SOFTWARE_VERSION 1017
#define IDC_FIRMWARE_VERSION 1018

#define IDM_ABOUTBOX 0x0010

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
