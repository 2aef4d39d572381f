// SdNotifier: see the header for what it implements, uses and absorbs.
#include "platform/linux/SdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace zel {

bool SdNotifier::Listening() const {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

bool SdNotifier::Notify(const std::string& state) { return ::sd_notify(0, state.c_str()) > 0; }

std::chrono::microseconds SdNotifier::WatchdogInterval() const {
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds{0};
    return std::chrono::microseconds{static_cast<std::chrono::microseconds::rep>(usec)};
}

}  // namespace zel
