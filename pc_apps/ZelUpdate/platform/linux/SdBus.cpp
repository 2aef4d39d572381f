// SdBus: see the header for what it implements, uses and absorbs.
#include "platform/linux/SdBus.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace zel::sdbus {

namespace {

std::uint64_t Microseconds(std::chrono::steady_clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

}  // namespace

void BusTraits::Close(sd_bus* bus) { sd_bus_close_unref(bus); }
void MessageTraits::Close(sd_bus_message* message) { sd_bus_message_unref(message); }
void SlotTraits::Close(sd_bus_slot* slot) { sd_bus_slot_unref(slot); }

UniqueBus OpenBus(BusKind kind, const std::string& address, std::chrono::milliseconds callTimeout) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        const int r = kind == BusKind::System ? sd_bus_open_system_with_description(&raw, "zelupdate")
                                              : sd_bus_open_user_with_description(&raw, "zelupdate");
        UniqueBus bus(r >= 0 ? raw : nullptr);
        if (bus) sd_bus_set_method_call_timeout(bus.Get(), Microseconds(callTimeout));
        return bus;
    }
    if (sd_bus_new(&raw) < 0) return UniqueBus();
    UniqueBus bus(raw);
    if (sd_bus_set_address(bus.Get(), address.c_str()) < 0 || sd_bus_set_bus_client(bus.Get(), 1) < 0 ||
        sd_bus_set_method_call_timeout(bus.Get(), Microseconds(callTimeout)) < 0 || sd_bus_start(bus.Get()) < 0)
        return UniqueBus();
    return bus;
}

UniqueMessage CallWithin(sd_bus* bus, sd_bus_message* call, std::chrono::milliseconds timeout) {
    struct Wait {
        bool answered = false;
        UniqueMessage reply;
    } wait;
    const sd_bus_message_handler_t answered = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
        auto& w = *static_cast<Wait*>(userdata);
        w.answered = true;
        // sd-bus answers a timeout or a lost connection with an error of its own making.
        if (!sd_bus_message_is_method_error(reply, nullptr)) w.reply.Reset(sd_bus_message_ref(reply));
        return 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sd_bus_slot* raw = nullptr;
    if (sd_bus_call_async(bus, &raw, call, answered, &wait, Microseconds(timeout)) < 0) return UniqueMessage();
    const UniqueSlot slot(raw);  // an answer that comes after the deadline finds no one waiting
    while (!wait.answered) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return UniqueMessage();
        if (processed > 0) continue;  // more may be ready at once
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || sd_bus_wait(bus, Microseconds(deadline - now)) < 0) return UniqueMessage();
    }
    return std::move(wait.reply);
}

}  // namespace zel::sdbus
