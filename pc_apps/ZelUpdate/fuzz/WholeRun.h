// Whole runs of the utility on virtual time against a programmer whose every report is up to a
// schedule, with the run's invariants checked. The fuzzer (fuzz/WholeRunFuzzer.cpp) builds the
// schedule from its input bytes, the soak (tests/soak) from a seeded random generator; both go
// through MakeSchedule, so a schedule means the same whichever made it.
//
// A run: SimClock, HeadlessWindowHost and EmulatedHidDevices with one programmer, the real
// application from AfxWinMain to its end. The scripted user presses Update and may pull the
// cable, each at a delay after an anchor (the n-th time Update became enabled, the n-th status
// line), and reads each warning for a while before acknowledging it.
//
// Invariants:
// - the run ends, within a virtual-time bound computed from the schedule;
// - "Update Complete" is shown only while the programmer holds the carried image byte for byte;
// - "Programmer is Up-to-Date - No Update Needed" likewise;
// - no engine step (timer 150, 151 or 152) runs while a warning is open;
// - at most one warning in a run, and a run that the utility ends itself ends on exactly one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "emulator/EmulatedProgrammer.h"
#include "platform/sim/EmulatedHidDevices.h"

namespace zel::fuzz {

// Where a schedule's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number in [0, bound); bound >= 1.
    virtual std::uint32_t Below(std::uint32_t bound) = 0;
    // False once nothing more can be chosen (a fuzzer's input has run out).
    virtual bool More() const = 0;
};

// Choices read from bytes, front to back: as many bytes as the bound needs, little-endian,
// taken modulo the bound; 0 once the bytes have run out.
class ByteChoices final : public Choices {
public:
    explicit ByteChoices(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint32_t Below(std::uint32_t bound) override;
    bool More() const override { return m_next < m_bytes.size(); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_next = 0;
};

// Choices of a seeded generator: the same seed, the same schedule.
class RandomChoices final : public Choices {
public:
    explicit RandomChoices(std::uint64_t seed) : m_random(seed) {}
    std::uint32_t Below(std::uint32_t bound) override {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(m_random);
    }
    bool More() const override { return true; }

private:
    std::mt19937_64 m_random;
};

// What becomes of one input report.
struct InputPlan {
    std::optional<emu::Duration> gap;      // Duration::max(): never sent, nor anything after it
    bool readError = false;
    std::optional<std::uint16_t> length;   // cut or padded (with `bytes`, then zeros)
    std::size_t offset = 0;                // `bytes` written from here, never over a block's bytes
    std::vector<std::uint8_t> bytes;
};

// What the user does, and when.
struct UserStep {
    enum class Act { PressUpdate, PullCable };
    enum class Anchor { UpdateEnabled, StatusLine };
    Act act = Act::PressUpdate;
    Anchor anchor = Anchor::UpdateEnabled;
    std::uint32_t index = 1;  // the n-th time (from 1)
    emu::Duration delay{0};
};

struct Schedule {
    emu::ProgrammerSetup setup;  // start contents, timing, report lengths, life-long faults
    sim::ReadQueueModel readQueue = sim::ReadQueueModel::Windows();  // the read channels' queue
    std::map<std::uint64_t, InputPlan> inputs;                     // by input report number
    std::map<std::uint64_t, emu::OutputResult::Kind> outputs;      // by output report number
    std::map<std::uint32_t, std::pair<std::uint8_t, std::uint8_t>> storedFaults;  // block: byte, XOR
    std::vector<UserStep> user;
    emu::Duration warningReadTime = std::chrono::seconds{2};

    // Readable, for a failure's message.
    std::string Describe() const;
    // The virtual time by which the run must have ended.
    emu::Duration TimeBound() const;
};

// A schedule of at most `maxFaults` single-report faults (plus life-long ones and the user).
Schedule MakeSchedule(Choices& choices, std::size_t maxFaults);

// Runs the utility once; calls `violation` for every invariant broken. A run that overruns its
// time bound cannot be ended: `violation` is called and then the process aborts.
void RunSchedule(const Schedule& schedule, const std::function<void(const std::string&)>& violation);

}  // namespace zel::fuzz
