// libFuzzer target: one whole run of the utility on virtual time, the input deciding the
// programmer's every answer and the user's every move (see WholeRun.h for the schedule and the
// invariants). A broken invariant aborts, so libFuzzer keeps the input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz/WholeRun.h"

namespace {
// Enough for a fault at every phase of a run several times over; the rest of an input is unread.
constexpr std::size_t kMaxFaults = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel::fuzz::ByteChoices choices(std::span<const std::uint8_t>(data, size));
    const zel::fuzz::Schedule schedule = zel::fuzz::MakeSchedule(choices, kMaxFaults);
    zel::fuzz::RunSchedule(schedule, [&](const std::string& message) {
        std::fprintf(stderr, "invariant broken: %s\nschedule: %s\n", message.c_str(), schedule.Describe().c_str());
        std::abort();
    });
    return 0;
}
