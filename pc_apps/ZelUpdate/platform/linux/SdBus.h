// SdBus: the D-Bus connections of the Linux backends that ask the system to wait for an update
// (LogindInhibitor, PortalInhibitor), and the one way they call: a call whose answer is waited
// for a bounded time, the connection's own set-up included.
//
// Implements: owners for sd-bus's connection, message and slot objects (UniqueHandle), opening a
// connection to the system bus, the user's session bus or a bus at a given address, and CallWithin.
// Uses: sd-bus of libsystemd (sd_bus_open_system_with_description, sd_bus_open_user_with_description,
// sd_bus_new, sd_bus_set_address, sd_bus_set_bus_client, sd_bus_start,
// sd_bus_set_method_call_timeout, sd_bus_call_async, sd_bus_process, sd_bus_wait,
// sd_bus_close_unref), the monotonic clock.
// Does not implement: threads or an event loop. A connection is used only inside CallWithin; in
// between, whatever the bus sends (its greeting, a late answer) waits unread in the socket and
// is dropped by the next call's processing.
// Quirks it absorbs:
// - sd_bus_call waits for a connection that is still being set up without a bound of its own
//   (sd-bus grants the authentication 90 s); CallWithin drives the connection itself and gives
//   up at its deadline whatever phase the connection is in, so a daemon that accepts the socket
//   and then hangs costs the caller the deadline and no more.
// - Opening connects a Unix socket without blocking; a missing bus (no daemon, a container) is
//   an error at once.
// - A connection is closed without flushing: a message still queued when it goes (its bus never
//   answered) is dropped rather than waited for.
#pragma once

#include <chrono>
#include <string>

#include "platform/linux/UniqueFd.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace zel::sdbus {

struct BusTraits {
    using Value = sd_bus*;
    static constexpr sd_bus* kInvalid = nullptr;
    static void Close(sd_bus* bus);
};
struct MessageTraits {
    using Value = sd_bus_message*;
    static constexpr sd_bus_message* kInvalid = nullptr;
    static void Close(sd_bus_message* message);
};
struct SlotTraits {
    using Value = sd_bus_slot*;
    static constexpr sd_bus_slot* kInvalid = nullptr;
    static void Close(sd_bus_slot* slot);
};
using UniqueBus = UniqueHandle<BusTraits>;
using UniqueMessage = UniqueHandle<MessageTraits>;
using UniqueSlot = UniqueHandle<SlotTraits>;

enum class BusKind { System, User };

// A connection, started but not waited for: to `address` (a D-Bus address such as
// "unix:path=/run/dbus/system_bus_socket") when it is not empty, else to the system's bus or the
// user's session bus as the environment names them. Invalid when there is no such bus.
UniqueBus OpenBus(BusKind kind, const std::string& address, std::chrono::milliseconds callTimeout);

// Sends the method call `call` and waits at most `timeout` for its answer, the connection's
// set-up included. The answer when it is a method return; invalid for an error, a timeout or a
// broken connection (the caller then drops the connection).
UniqueMessage CallWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds timeout);

}  // namespace zel::sdbus
