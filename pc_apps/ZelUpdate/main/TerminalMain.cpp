// ZelUpdateTerminal: the utility in a text terminal, on the programmer plugged into this
// machine (hidraw). Like the utility on Windows it takes no command line.
#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/terminal/TerminalWindowHost.h"

int main() {
    zel::emu::RealClock clock;
    zel::HidrawDevices devices;
    zel::AttachHidDevices(&devices);
    zel::term::TerminalWindowHost host(clock);
    return zel::AfxWinMain(zel::theApp, host);
}
