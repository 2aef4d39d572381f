// ZelUpdate on the Linux desktop: the utility in a Qt window, on the system's HID interfaces.
//
// Composition root: QtWindowHost for the windows, HidrawDevices for the devices (a system with
// no HID interfaces at all when the hidraw backend is not built). The utility takes no command
// line of its own; QApplication takes Qt's usual options (-platform, -style, ...).
#include <chrono>
#include <thread>

#include <QApplication>

#include "app/ZelUpdateApp.h"
#include "link/ProgrammerLink.h"
#include "platform/qt/QtWindowHost.h"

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
    void Pause(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};
}  // namespace
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdate"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ZelUpdate"));

#if defined(ZEL_HAVE_HIDRAW)
    zel::HidrawDevices devices;
#else
    NoHidDevices devices;
#endif
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHost host;
    return zel::AfxWinMain(zel::theApp, host);
}
