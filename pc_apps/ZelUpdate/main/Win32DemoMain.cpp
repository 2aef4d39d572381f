// ZelUpdateDemo.exe: the Windows utility, window and all, against an emulated programmer inside
// the process, in real time. The programmer holds contents one version behind the carried
// images, so the read-back ends with an update to do; a mouse stands beside it, as on most
// systems, and discovery passes it over. Like the utility it takes no command line.
//
// The read channel is the one Win32HidDevices opens: its own thread drains the HID class
// driver's 32-report queue into a queue of 2048, so the programmer is paced as a full-speed
// endpoint is (one input report a millisecond, 1 ms per output report), as in the Linux demos,
// and a timer message that comes late (Wine delivers the 5 ms timers every 10 ms or so) loses
// nothing.
#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "main/DemoProgrammer.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/win32/Win32WindowHost.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    zel::emu::RealClock clock;
    zel::sim::EmulatedHidDevices devices(clock, zel::sim::ReadQueueModel::Drained());
    zel::demo::AddDemoDevices(devices, zel::demo::DemoOptions{});
    zel::AttachHidDevices(&devices);

    zel::win32::Win32WindowHost host;
    return zel::AfxWinMain(zel::theApp, host);
}
