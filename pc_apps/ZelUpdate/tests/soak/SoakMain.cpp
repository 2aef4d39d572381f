// The randomised fault soak: whole runs of the utility on virtual time, each against a
// programmer whose faults come from a seeded random schedule (unplugging, silence, answers late
// by 999/1000/1001 ms, read errors, corrupt stored blocks, odd block counts and report lengths,
// failed writes, at any report of any phase), with the invariants of fuzz/WholeRun.h.
//
//   soak_runner FIRST COUNT     runs the schedules of seeds FIRST .. FIRST+COUNT-1
//   ZEL_SOAK_SEED=S soak_runner runs the schedule of seed S alone and prints it
//
// A broken invariant prints the seed, what broke and the schedule; the runner goes on with the
// next seed and fails at the end.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/WholeRun.h"

namespace {

// Single-report faults in one schedule; life-long faults and the user come on top.
constexpr std::size_t kMaxFaults = 4;

// True when the schedule of `seed` kept every invariant.
bool RunSeed(std::uint64_t seed, bool show) {
    zel::fuzz::RandomChoices choices(seed);
    const zel::fuzz::Schedule schedule = zel::fuzz::MakeSchedule(choices, kMaxFaults);
    if (show) std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), schedule.Describe().c_str());
    bool kept = true;
    zel::fuzz::RunSchedule(schedule, [&](const std::string& message) {
        if (kept)
            std::printf("seed %llu FAILED (reproduce: ZEL_SOAK_SEED=%llu soak_runner)\n  schedule: %s\n",
                        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed),
                        schedule.Describe().c_str());
        std::printf("  %s\n", message.c_str());
        std::fflush(stdout);
        kept = false;
    });
    return kept;
}

std::uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
    if (const char* seed = std::getenv("ZEL_SOAK_SEED")) return RunSeed(Number(seed), true) ? 0 : 1;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIRST COUNT (or ZEL_SOAK_SEED=S %s)\n", argv[0], argv[0]);
        return 2;
    }
    const std::uint64_t first = Number(argv[1]);
    const std::uint64_t count = Number(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t failed = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed)
        if (!RunSeed(seed, false)) ++failed;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seeds %llu..%llu in %.1f s\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1), seconds);
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(count - failed),
                static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}
