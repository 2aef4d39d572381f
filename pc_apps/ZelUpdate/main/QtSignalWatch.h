// The Qt programs and SIGINT, SIGTERM, SIGHUP: LinuxSignalGuard's pipe watched from Qt's event
// loop (every loop, the nested modal ones too). A held signal becomes the windows' close
// request (QtWindowHost::RequestTermination); when the main window keeps itself open for an
// update, the program says on stderr that the update is finished first. The caller ends the
// process by the signal once the window has ended (LinuxSignalGuard::EndByHeldSignal).
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include <QObject>
#include <QSocketNotifier>

#include "platform/linux/LinuxSignalGuard.h"
#include "platform/qt/QtWindowHost.h"

namespace zel::programs {

class QtSignalWatch {
public:
    QtSignalWatch(LinuxSignalGuard& guard, qt::QtWindowHost& host, std::string program) {
        host.onTerminationDropped = [&guard, program = std::move(program)] {
            std::cerr << platform::UpdateFinishesFirstNotice(program, guard.HeldSignal()) << std::flush;
        };
        if (guard.WakeFd() < 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(guard.WakeFd(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [&guard, &host] {
            guard.DrainWake();
            if (guard.HeldSignal() != 0) host.RequestTermination();
        });
    }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace zel::programs
