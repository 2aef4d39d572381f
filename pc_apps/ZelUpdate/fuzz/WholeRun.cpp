#include "fuzz/WholeRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/ZelUpdateApp.h"
#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/headless/HeadlessWindowHost.h"
#include "res/resource.h"

namespace zel::fuzz {

namespace {

using emu::Duration;

constexpr const char* kUpdateComplete = "Update Complete";
constexpr const char* kUpToDate = "Programmer is Up-to-Date - No Update Needed";
constexpr std::size_t kWireLength = REPORT_BUFFER_SIZE;
constexpr std::uint16_t kMaxReportLength = 4096;

// Stretches of report numbers, one for each phase of a run with one update, then the next run
// through them; a fault aimed "at any report of any phase" picks the phase first, so the few
// single reports (a command's first answer) are hit as often as the long block streams.
struct Stretch {
    std::uint64_t first;
    std::uint64_t count;
};
constexpr std::uint32_t B = CONTENT_BLOCK_COUNT;
// Input: version, count, blocks, write acknowledgement, count and blocks of the verification,
// then the same of a second update.
constexpr Stretch kInputStretches[] = {{1, 1},     {2, 1},     {3, B},         {B + 3, 1},     {B + 4, 1},
                                       {B + 5, B}, {2 * B + 5, 1}, {2 * B + 6, 1}, {2 * B + 7, B}};
// Output: version, read, write command, data reports, the verification's read, then a second
// update.
constexpr Stretch kOutputStretches[] = {{1, 1}, {2, 1}, {3, 1}, {4, B}, {B + 4, 1}, {B + 5, 1}, {B + 6, B}};

// A report of any phase; in a stretch of blocks, mostly the one that carries the
// schedule's focus block, so that faults meet on one block as they must to matter (a corrupt
// stored block whose read-back answer goes astray).
template <std::size_t N>
std::uint64_t PickReport(Choices& c, const Stretch (&stretches)[N], std::uint32_t focus) {
    const Stretch& s = stretches[c.Below(N)];
    if (s.count < B) return s.first + (s.count > 1 ? c.Below(static_cast<std::uint32_t>(s.count)) : 0);
    return s.first + (c.Below(4) == 0 ? c.Below(B) : focus);
}

template <typename T, std::size_t N>
T Pick(Choices& c, const T (&values)[N]) {
    return values[c.Below(N)];
}

Duration Millis(std::uint32_t ms) { return std::chrono::duration_cast<Duration>(std::chrono::milliseconds{ms}); }

// Gaps around the read time-out, and a few ordinary ones.
Duration PickGap(Choices& c) {
    switch (c.Below(4)) {
    case 0:
        return Millis(Pick(c, {999u, 1000u, 1001u}));
    case 1:
        return Millis(999) + Duration{c.Below(2001)};  // 999.000 to 1001.000 ms, to the microsecond
    case 2:
        return Millis(c.Below(1200));
    default:
        return Duration{c.Below(2000)};
    }
}

std::uint16_t PickLength(Choices& c) {
    switch (c.Below(3)) {
    case 0:
        return Pick(c, {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{7}, std::uint16_t{64},
                        std::uint16_t{66}, kMaxReportLength});
    case 1:
        return static_cast<std::uint16_t>(c.Below(kWireLength + 1));
    default:
        return static_cast<std::uint16_t>(c.Below(kMaxReportLength + 1));
    }
}

std::uint32_t PickCount(Choices& c) {
    switch (c.Below(3)) {
    case 0:
        return Pick(c, {0u, 1u, 16u, B - 1, B, B + 1, 0xFFFFFFFFu});
    case 1:
        return c.Below(B);
    default:
        return c.Below(0xFFFFFFFFu);
    }
}

std::vector<std::uint8_t> PickBytes(Choices& c, std::size_t most) {
    std::vector<std::uint8_t> bytes(1 + c.Below(static_cast<std::uint32_t>(most)));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(c.Below(256));
    return bytes;
}

void PickInputFault(Choices& c, Schedule& s, std::uint32_t focus) {
    InputPlan& plan = s.inputs[PickReport(c, kInputStretches, focus)];
    switch (c.Below(6)) {
    case 0:
        plan.gap = PickGap(c);
        break;
    case 1:
        plan.gap = Duration::max();
        break;
    case 2:
        plan.readError = true;
        break;
    case 3:
        plan.length = PickLength(c);
        if (*plan.length > kWireLength) plan.bytes = PickBytes(c, 8);
        break;
    case 4:  // any bytes, somewhere
        plan.offset = c.Below(kWireLength);
        plan.bytes = PickBytes(c, 8);
        break;
    default: {  // another block count
        const std::uint32_t count = PickCount(c);
        plan.offset = REPORT_COUNT_OFFSET;
        plan.bytes = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                      static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
        break;
    }
    }
}

void PickSetup(Choices& c, Schedule& s) {
    emu::ProgrammerSetup& setup = s.setup;
    setup.start = static_cast<emu::StartState>(c.Below(6));
    setup.changedRegion = c.Below(CONTENT_REGION_COUNT);
    for (bool& blank : setup.blankRegions) blank = c.Below(2) == 1;
    if (c.Below(4) == 0) setup.timing = emu::ProgrammerTiming::Instant();
    // The system's own queues as the old read channels met them, and the drained channel of
    // today's backends: the rules must hold with every one of them.
    switch (c.Below(3)) {
    case 0: s.readQueue = sim::ReadQueueModel::Windows(); break;
    case 1: s.readQueue = sim::ReadQueueModel::Hidraw(); break;
    default: s.readQueue = sim::ReadQueueModel::Drained(); break;
    }
    // Mostly the programmer's own report lengths: odd ones make short work of a run.
    if (c.Below(32) == 0) setup.inputReportLength = PickLength(c);
    if (c.Below(32) == 0) setup.outputReportLength = PickLength(c);
    switch (c.Below(8)) {
    case 0:
        setup.firmwareText = "V0.1.18 Jun 30 2004";
        break;
    case 1: {
        const std::vector<std::uint8_t> text = PickBytes(c, 60);
        setup.firmwareText.assign(text.begin(), text.end());
        break;
    }
    default:
        break;
    }
    emu::ProgrammerFaults& f = setup.faults;
    switch (c.Below(12)) {
    case 0:
        f.announcedBlockCount = PickCount(c);
        break;
    case 1:
        f.unplugAtTime = Millis(c.Below(20000)) + Duration{c.Below(1000)};
        break;
    case 2:
        f.silentFromInputReport = PickReport(c, kInputStretches, c.Below(B));
        break;
    case 3:
        f.withholdWriteAnswer = true;
        break;
    default:
        break;
    }
    s.warningReadTime = Pick(c, {Duration{0}, Millis(1), Millis(5), Millis(100), Millis(2000)});
}

Duration PickDelay(Choices& c) {
    switch (c.Below(3)) {
    case 0:
        return Millis(c.Below(6));
    case 1:
        return Duration{c.Below(20000)};
    default:
        return Millis(c.Below(3000));
    }
}

// The user presses Update each time it becomes enabled (up to three times), after a while;
// now and then pulls the cable, or presses Update once more, at any moment.
void PickUser(Choices& c, Schedule& s) {
    const std::uint32_t presses = c.Below(4);
    for (std::uint32_t k = 1; k <= presses; ++k)
        s.user.push_back({UserStep::Act::PressUpdate, UserStep::Anchor::UpdateEnabled, k, PickDelay(c)});
    const std::uint32_t others = c.Below(3);
    for (std::uint32_t i = 0; i < others; ++i) {
        UserStep step;
        step.act = c.Below(3) == 0 ? UserStep::Act::PressUpdate : UserStep::Act::PullCable;
        if (c.Below(2) == 0) {
            step.anchor = UserStep::Anchor::StatusLine;
            step.index = 1 + c.Below(400);
        } else {
            step.anchor = UserStep::Anchor::UpdateEnabled;
            step.index = 1 + c.Below(3);
        }
        step.delay = PickDelay(c);
        s.user.push_back(step);
    }
}

const char* OutputName(emu::OutputResult::Kind kind) {
    return kind == emu::OutputResult::Kind::Stalled ? "stalls" : "unplugs";
}

// The schedule's hand on the programmer's reports.
class ScheduledReports final : public emu::ReportScript {
public:
    explicit ScheduledReports(const Schedule& s) : m_s(s) {}

    std::optional<Duration> InputGap(std::uint64_t n) const override {
        const InputPlan* plan = Find(n);
        return plan != nullptr ? plan->gap : std::nullopt;
    }
    bool InputReadError(std::uint64_t n) const override {
        const InputPlan* plan = Find(n);
        return plan != nullptr && plan->readError;
    }
    void RewriteInput(std::uint64_t n, std::optional<std::uint32_t> block,
                      std::vector<std::uint8_t>& report) const override {
        const InputPlan* plan = Find(n);
        if (plan == nullptr) return;
        // A block's bytes are what the programmer holds: a fault may cut them off or add bytes
        // after them, never change them (a programmer that lies well about its contents is
        // beyond anybody's reach).
        const std::size_t protectedEnd = block ? REPORT_BLOCK_OFFSET + CONTENT_BLOCK_SIZE : 0;
        if (plan->length) {
            const std::size_t old = report.size();
            report.resize(*plan->length, 0);
            for (std::size_t i = std::max(old, protectedEnd), k = 0; i < report.size() && k < plan->bytes.size();
                 ++i, ++k)
                report[i] = plan->bytes[k];
        } else {
            for (std::size_t k = 0; k < plan->bytes.size(); ++k) {
                const std::size_t i = plan->offset + k;
                if (i >= report.size()) break;
                if (i >= REPORT_BLOCK_OFFSET && i < protectedEnd) continue;
                report[i] = plan->bytes[k];
            }
        }
    }
    emu::OutputResult::Kind Output(std::uint64_t n) const override {
        const auto it = m_s.outputs.find(n);
        return it != m_s.outputs.end() ? it->second : emu::OutputResult::Kind::Taken;
    }
    void StoreBlock(std::uint32_t b, std::span<std::uint8_t, CONTENT_BLOCK_SIZE> stored) const override {
        const auto it = m_s.storedFaults.find(b);
        if (it != m_s.storedFaults.end()) stored[it->second.first % CONTENT_BLOCK_SIZE] ^= it->second.second;
    }

private:
    const InputPlan* Find(std::uint64_t n) const {
        const auto it = m_s.inputs.find(n);
        return it != m_s.inputs.end() ? &it->second : nullptr;
    }
    const Schedule& m_s;
};

const ContentsBuffer& CarriedImage() {
    static const ContentsBuffer image = [] {
        ContentsBuffer contents{};
        DecodeImageTexts(contents);
        return contents;
    }();
    return image;
}

// Puts the link and the content buffers back when the run ends, before the devices go.
struct RunScope {
    explicit RunScope(platform::HidDevices& devices) {
        ResetProgrammerLink();
        ResetContentBuffers();
        AttachHidDevices(&devices);
    }
    ~RunScope() {
        ResetProgrammerLink();
        AttachHidDevices(nullptr);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

bool IsEngineTimer(std::int64_t id) {
    return id == static_cast<std::int64_t>(TIMER_START_READBACK) || id == static_cast<std::int64_t>(TIMER_READBACK) ||
           id == static_cast<std::int64_t>(TIMER_UPDATE);
}

std::string At(emu::TimePoint t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(t.count()) / 1000.0);
    return text;
}

}  // namespace

std::uint32_t ByteChoices::Below(std::uint32_t bound) {
    const std::size_t width = bound <= 0x100 ? 1 : bound <= 0x10000 ? 2 : 4;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width && m_next < m_bytes.size(); ++i)
        value |= std::uint32_t{m_bytes[m_next++]} << (8 * i);
    return value % bound;
}

Schedule MakeSchedule(Choices& c, std::size_t maxFaults) {
    Schedule s;
    PickSetup(c, s);
    PickUser(c, s);
    // The block where faults meet: any, or the first of the region whose payload differs.
    const std::uint32_t regionBlocks = B / CONTENT_REGION_COUNT;
    const std::uint32_t focus = s.setup.start == emu::StartState::DifferentPayload && c.Below(2) == 0
                                    ? static_cast<std::uint32_t>(s.setup.changedRegion) * regionBlocks
                                    : c.Below(B);
    const std::uint32_t faults = c.Below(static_cast<std::uint32_t>(maxFaults) + 1);
    for (std::uint32_t i = 0; i < faults && c.More(); ++i) {
        switch (c.Below(4)) {
        case 0:
            s.outputs[PickReport(c, kOutputStretches, focus)] =
                c.Below(2) == 0 ? emu::OutputResult::Kind::Stalled : emu::OutputResult::Kind::Unplugged;
            break;
        case 1: {
            const std::uint32_t block = c.Below(4) == 0 ? c.Below(B) : focus;
            const std::uint8_t byte = static_cast<std::uint8_t>(c.Below(CONTENT_BLOCK_SIZE));
            s.storedFaults[block] = {byte, static_cast<std::uint8_t>(1 + c.Below(255))};
            break;
        }
        default:
            PickInputFault(c, s, focus);
            break;
        }
    }
    return s;
}

std::string Schedule::Describe() const {
    std::ostringstream out;
    const emu::ProgrammerFaults& f = setup.faults;
    out << "start " << static_cast<int>(setup.start) << " region " << setup.changedRegion << " blank "
        << setup.blankRegions[0] << setup.blankRegions[1] << setup.blankRegions[2]
        << (setup.timing.inputInterval == Duration{0} ? " instant" : " paced") << ", queue " << readQueue.capacity
        << ", lengths " << setup.inputReportLength << "/" << setup.outputReportLength << ", firmware text of "
        << setup.firmwareText.size() << " bytes, warnings read for " << At(warningReadTime);
    if (f.announcedBlockCount) out << ", announces " << *f.announcedBlockCount << " blocks";
    if (f.unplugAtTime) out << ", unplugged at " << At(*f.unplugAtTime);
    if (f.silentFromInputReport) out << ", silent from input " << *f.silentFromInputReport;
    if (f.withholdWriteAnswer) out << ", withholds the write's answer";
    for (const UserStep& u : user)
        out << "; user " << (u.act == UserStep::Act::PressUpdate ? "presses Update" : "pulls the cable") << " "
            << At(u.delay) << " after "
            << (u.anchor == UserStep::Anchor::UpdateEnabled ? "Update enabled #" : "status line #") << u.index;
    for (const auto& [n, plan] : inputs) {
        out << "; input " << n << ":";
        if (plan.gap) out << (*plan.gap == Duration::max() ? " never" : " after " + At(*plan.gap));
        if (plan.readError) out << " read error";
        if (plan.length) out << " length " << *plan.length;
        if (!plan.bytes.empty()) out << " " << plan.bytes.size() << " bytes at " << plan.offset;
    }
    for (const auto& [n, kind] : outputs) out << "; output " << n << " " << OutputName(kind);
    for (const auto& [b, fault] : storedFaults)
        out << "; block " << b << " stored with byte " << int{fault.first} << " ^ " << int{fault.second};
    return out.str();
}

Duration Schedule::TimeBound() const {
    // A whole run with one update takes about 5 s of virtual time; allow each update the user
    // may start, and every delay the schedule adds, generously.
    Duration bound = std::chrono::seconds{120} * (1 + user.size()) + warningReadTime;
    for (const UserStep& u : user) bound += u.delay;
    for (const auto& [n, plan] : inputs)
        if (plan.gap && *plan.gap != Duration::max()) bound += *plan.gap;
    bound += std::chrono::seconds{1} * outputs.size();  // a stalled write is given up after 1 s
    return bound;
}

void RunSchedule(const Schedule& schedule, const std::function<void(const std::string&)>& violation) {
    const ScheduledReports script(schedule);
    emu::ProgrammerSetup setup = schedule.setup;
    setup.faults.script = &script;
    setup.trafficLimit = 0;

    sim::SimClock clock;
    sim::EmulatedHidDevices devices(clock, schedule.readQueue);
    headless::HeadlessWindowHost host(clock);
    host.warningReadTime = schedule.warningReadTime;
    const RunScope scope(devices);
    const sim::EmulatedHidDevices::DeviceId programmer = devices.AddProgrammer(setup);

    // The user's anchors, and the two status lines that make a claim about the programmer.
    std::string lastStatus;
    std::uint32_t statusLines = 0;
    std::uint32_t enablings = 0;
    bool updateEnabled = true;  // as the template has it: the first enabling follows a disabling
    const auto act = [&](const UserStep& step) {
        host.After(step.delay, [&host, &devices, programmer, act = step.act] {
            if (act == UserStep::Act::PressUpdate)
                host.ClickButton(IDC_BUTTON_UPDATE);
            else
                devices.Unplug(programmer);
        });
    };
    host.onChange = [&] {
        const headless::Window* main = host.MainWindow();
        if (main == nullptr) return;
        const std::string& status = main->Text(IDC_STATUS);
        if (status != lastStatus) {
            lastStatus = status;
            ++statusLines;
            if ((status == kUpdateComplete || status == kUpToDate) &&
                devices.Programmer(programmer).Contents() != CarriedImage())
                violation("\"" + status + "\" at " + At(clock.Now()) +
                          " while the programmer does not hold the carried image");
            for (const UserStep& step : schedule.user)
                if (step.anchor == UserStep::Anchor::StatusLine && step.index == statusLines) act(step);
        }
        const bool enabled = main->IsEnabled(IDC_BUTTON_UPDATE);
        if (enabled && !updateEnabled) {
            ++enablings;
            for (const UserStep& step : schedule.user)
                if (step.anchor == UserStep::Anchor::UpdateEnabled && step.index == enablings) act(step);
        }
        updateEnabled = enabled;
    };
    const emu::TimePoint bound = schedule.TimeBound();
    host.When([&clock, bound] { return clock.Now() > bound; },
              [&] {
                  violation("the run has not ended by " + At(bound));
                  std::abort();
              });

    AfxWinMain(theApp, host);

    // Engine steps and warnings, in the order the host saw them.
    int openWarnings = 0;
    for (const headless::Event& e : host.Events()) {
        if (e.kind == headless::Event::Kind::WarningOpened) ++openWarnings;
        if (e.kind == headless::Event::Kind::WarningClosed) --openWarnings;
        if (e.kind == headless::Event::Kind::TimerFired && openWarnings > 0 && IsEngineTimer(e.detail))
            violation("engine step (timer " + std::to_string(e.detail) + ") at " + At(e.time) +
                      " while a warning is open");
    }
    const std::size_t warnings = host.Warnings().size();
    if (warnings > 1) {
        std::string texts;
        for (const headless::Warning& w : host.Warnings()) texts += " \"" + w.text + "\" at " + At(w.opened);
        violation(std::to_string(warnings) + " warnings in one run:" + texts);
    }
    if (!host.Stuck() && warnings == 0) violation("the utility ended the run without a warning");
}

}  // namespace zel::fuzz
