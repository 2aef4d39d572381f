// The terminal programs and Ctrl-Z: their LinuxSignalGuard holds SIGINT, SIGTERM and SIGHUP for
// their whole life, but stop signals (LinuxSignalGuard::HoldStops) only while the main window
// holds the session's end: from the Update press to the end of the update and its
// verification. A SIGTSTP meanwhile (`kill -TSTP`; Ctrl-Z where the input is no terminal in raw
// mode) stops the program once the update has ended; at any other time at once.
#pragma once

#include "platform/headless/HeadlessWindowHost.h"
#include "platform/linux/LinuxSignalGuard.h"

namespace zel::programs {

// Looked at after every message the host dispatches; `held`: the stop signals are held now.
inline void HoldStopsWhileUpdating(headless::HeadlessWindowHost& host, LinuxSignalGuard& guard, bool held = false) {
    host.When(
        [&host, held] {
            const headless::Window* main = host.MainWindow();
            return (main != nullptr && !main->sessionEndHold.empty()) != held;
        },
        [&host, &guard, held] {
            guard.HoldStops(!held);
            HoldStopsWhileUpdating(host, guard, !held);
        });
}

}  // namespace zel::programs
