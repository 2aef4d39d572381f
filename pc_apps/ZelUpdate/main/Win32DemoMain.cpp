// ZelUpdateDemo.exe: the Windows utility, window and all, against an emulated programmer inside
// the process, in real time. The programmer holds contents one version behind the carried
// images, so the read-back ends with an update to do; a mouse stands beside it, as on most
// systems, and discovery passes it over. Like the utility it takes no command line.
//
// The programmer answers as soon as a read is waiting (no pacing of its own) and takes 1 ms per
// output report, as a full-speed endpoint does. Paced at one input report a millisecond it would
// overrun the 32-report input queue between two read-back steps whenever a timer message comes
// late (Wine delivers the 5 ms timers every 10 ms or so), and the read-back would end in
// "Error Retrieving Contents!".
#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "main/DemoProgrammer.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/win32/Win32WindowHost.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    zel::emu::RealClock clock;
    zel::sim::EmulatedHidDevices devices(clock);
    zel::emu::ProgrammerTiming timing;
    timing.inputInterval = zel::emu::Duration{0};
    zel::demo::AddDemoDevices(devices, zel::demo::DemoOptions{}, timing);
    zel::AttachHidDevices(&devices);

    zel::win32::Win32WindowHost host;
    return zel::AfxWinMain(zel::theApp, host);
}
