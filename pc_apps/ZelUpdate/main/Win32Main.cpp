// ZelUpdate.exe: the utility on Windows. Windows dialogs from the executable's own resources,
// the HID interfaces through SetupAPI and hid.dll.
#include "app/ZelUpdateApp.h"
#include "link/ProgrammerLink.h"
#include "platform/win32/Win32HidDevices.h"
#include "platform/win32/Win32WindowHost.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    zel::win32::Win32WindowHost host;
    zel::win32::Win32HidDevices devices;
    zel::AttachHidDevices(&devices);
    return zel::AfxWinMain(zel::theApp, host);
}
