// ZelUpdate on the Linux desktop: the utility in a Qt window, on the system's HID interfaces.
//
// Composition root: QtWindowHost for the windows, HidrawDevices for the devices (a system with
// no HID interfaces at all when the hidraw backend is not built). The utility takes no command
// line of its own: it answers --version and --help before anything else (no display needed),
// QApplication takes Qt's usual options (-platform, -style, ...), and anything left is refused.
// ZEL_PROGRAM_NAME, the installed name, and ZEL_APP_ID, the desktop entry's name, come from the
// build. During an update a logind lock holds shutdowns and suspends back and the desktop's
// Inhibit portal a logout (with the Linux backends).
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include <QApplication>

#include "app/ZelUpdateApp.h"
#include "link/ProgrammerLink.h"
#include "main/ProgramOptions.h"
#include "main/QtSignalWatch.h"
#include "platform/qt/QtWindowHost.h"

#if defined(ZEL_HAVE_INHIBITORS)
#include "platform/linux/LogindInhibitor.h"
#include "platform/linux/PortalInhibitor.h"
#endif
#if defined(ZEL_HAVE_HIDRAW)
#include "platform/linux/HidrawDevices.h"
#else
namespace {
// A system on which no HID interface is present.
class NoHidDevices final : public zel::platform::HidDevices {
public:
    std::vector<zel::platform::HidInterfaceInfo> ListInterfaces() override { return {}; }
    std::unique_ptr<zel::platform::HidWriteChannel> OpenWriteChannel(const zel::platform::HidInterfaceInfo&) override {
        return nullptr;
    }
    std::unique_ptr<zel::platform::HidReadChannel> OpenReadChannel(const zel::platform::HidInterfaceInfo&) override {
        return nullptr;
    }
    std::unique_ptr<zel::platform::HidDeviceLock> TryLockDevice(const zel::platform::HidInterfaceInfo&) override {
        return nullptr;
    }
    void Pause(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};
}  // namespace
#endif

namespace {

constexpr const char* kUsage = R"(Usage: )" ZEL_PROGRAM_NAME R"( [--help] [--version] [Qt options]

Updates the stored contents of the QUORVA Field Programmer plugged into this machine, in a
window. It finds the programmer, reads its contents back and shows how its three regions stand
against the images it carries; Update writes them and reads them back to verify them.
F1 or the window's context menu (right click) opens the About box.

  --help     this text
  --version  the program's name and version

Qt's own options (-platform NAME, -style NAME, ...) are taken as by every Qt program.
)";

int RunWindow(int argc, char** argv, zel::LinuxSignalGuard& guard) {
    const zel::programs::ProgramInfo program{ZEL_PROGRAM_NAME, kUsage};
    if (const std::optional<int> status =
            zel::programs::AnswerVersionOrHelp(program, zel::programs::Arguments(argc, argv), std::cout))
        return *status;
    QApplication application(argc, argv);
    // QApplication has taken Qt's options out of argc and argv.
    if (const std::optional<int> status = zel::programs::AnswerOptionsOfAProgramWithoutOptions(
            program, zel::programs::Arguments(argc, argv), std::cout, std::cerr))
        return *status;
    QApplication::setApplicationName(QStringLiteral("ZelUpdate"));
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEL_APP_ID));

#if defined(ZEL_HAVE_HIDRAW)
    zel::HidrawDevices devices;
#else
    NoHidDevices devices;
#endif
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHostOptions hostOptions;
    // Ctrl-Z on the terminal the window was started from waits for an update's end.
    zel::StopsDuringUpdates stops(guard);
    hostOptions.sessionHolds = {&stops};
#if defined(ZEL_HAVE_INHIBITORS)
    zel::LogindInhibitor shutdownHold(ZEL_PROGRAM_NAME);
    zel::PortalInhibitor logoutHold;
    hostOptions.sessionHolds.push_back(&shutdownHold);
    hostOptions.sessionHolds.push_back(&logoutHold);
#endif
    zel::qt::QtWindowHost host(std::move(hostOptions));
    const zel::programs::QtSignalWatch watch(guard, host, ZEL_PROGRAM_NAME);
    return zel::AfxWinMain(zel::theApp, host);
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT, SIGTERM, SIGHUP: the window's close request; during an update it ends after it.
    zel::LinuxSignalGuard guard;
    guard.Hold(true);
    const int status = RunWindow(argc, argv, guard);
    return guard.EndByHeldSignal(status);
}
