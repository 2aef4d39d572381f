// LogindInhibitor: while an update runs, a shutdown, a reboot and a suspend wait for it: a
// logind inhibitor lock that blocks them.
//
// Implements: platform::SessionEndHold.
// Uses: sd-bus of libsystemd (SdBus.h) on the system bus: org.freedesktop.login1.Manager.Inhibit
// with what "sleep:shutdown", who the program's name, why the reason, mode "block"; the lock is
// the descriptor logind returns, duplicated (fcntl F_DUPFD_CLOEXEC) and kept in a UniqueFd until
// the hold is lifted; closing it lets go.
// Does not implement: the session's end itself (logind keeps no locks on a logout: the Qt window
// asks the desktop for that, PortalInhibitor), delay locks, the "handle-*" locks that take over
// the power key or the lid switch, threads. Nothing is ever said: where there is no system bus
// or no logind (a container, the QEMU guest), or logind refuses, the hold quietly holds nothing.
// Quirks it absorbs:
// - The connection is made at the first hold, not before (a program that never updates never
//   touches the bus), and kept for the next one; one that failed is dropped and made anew next
//   time. Each call waits at most `timeout` (SdBus CallWithin), the connection's set-up
//   included, so a hung bus delays the update's start by that and no more.
// - A lock is not inherited by the workers zelupdate-cli starts (close-on-exec): each takes its own.
// - A changed reason takes a new lock before the old one goes, so nothing slips through in
//   between; if the new one is refused, the old one stays.
// - What a lock holds back is logind's to decide: its own handling of the power and suspend
//   keys waits (the lid switch only where LidSwitchIgnoreInhibited=no: by default a closed lid
//   suspends all the same), and a request to shut down, reboot or suspend is refused while the
//   lock is held, except from root, from the lock's own user, or from whom polkit lets ignore
//   it; systemctl run by a user at a terminal names the lock and wants -i first.
#pragma once

#include <chrono>
#include <string>

#include "platform/SessionEndHold.h"
#include "platform/linux/SdBus.h"
#include "platform/linux/UniqueFd.h"

namespace zel {

struct LogindInhibitorOptions {
    // The bus to ask logind on; empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS, else its usual socket).
    std::string busAddress;
    // The longest one call may take, the connection's set-up included.
    std::chrono::milliseconds timeout{1000};
};

class LogindInhibitor final : public platform::SessionEndHold {
public:
    // `who`: how logind lists the lock's holder (the program's name).
    explicit LogindInhibitor(std::string who, LogindInhibitorOptions options = {});
    ~LogindInhibitor() override;
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    void HoldSessionEnd(const std::string& reason) override;

    // A lock is held now.
    bool Holding() const { return m_lock.Valid(); }

private:
    UniqueFd TakeLock(const std::string& why);

    std::string m_who;
    LogindInhibitorOptions m_options;
    std::string m_reason;
    sdbus::UniqueBus m_bus;
    UniqueFd m_lock;
};

}  // namespace zel
