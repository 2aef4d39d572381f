// zel_bench: what one cycle of the utility costs. A cycle is the start-up read-back, a
// complete update and its verification, against an emulated programmer that answers at once,
// so that the only waits are the utility's own timers.
//
// - Real time, on the terminal front-end's loop (ppoll on a silent input, then the clock):
//   wall time against the timers' floor, CPU time (getrusage), CPU as a share of the wall time,
//   and the longest single message handler. Plain mode writes its lines to /dev/null; screen
//   mode paints on a pseudo-terminal whose other side a thread drains (the CPU counted is the
//   utility's thread alone).
// - Virtual time (SimClock): the CPU cost of a cycle with nothing waiting: the core on the
//   headless window system, and the same with the terminal front-end's plain lines.
// - The read channel's drain: one cycle's input reports sent at a full-speed device's pace
//   through a socket standing in for the hidraw node, read in the utility's pattern, through
//   HidrawReadChannel and its drain thread, and straight off the socket as a channel without a
//   drain reads: CPU and sleeps of every thread of the reading side (the device's thread left
//   out), and of the reading thread alone. `--drain-only` prints this table alone.
// - Peak memory of the process (ru_maxrss).
// Prints a Markdown table.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ZelUpdateApp.h"
#include "app/ZelUpdateDlg.h"
#include "content/ContentLayout.h"
#include "content/Contents.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/UniqueFd.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/headless/HeadlessWindowHost.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace zel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The timers' floor of a cycle, from the engines' timeline: timer 150, then 96 read-back steps
// 5 ms apart (the first comes from the starting step, the last timer step completes); the
// update's 100 ms, then 96 sending steps and, from the step after the last block, 96
// verification steps, 5 ms apart each.
constexpr std::uint32_t kSteps = CONTENT_BLOCK_COUNT / PROGRESS_BLOCK_INTERVAL;
constexpr std::uint32_t kReadbackMs = START_READBACK_DELAY_MS + kSteps * STEP_INTERVAL_MS;
constexpr std::uint32_t kUpdateMs = UPDATE_SETTLE_MS + kSteps * STEP_INTERVAL_MS + kSteps * STEP_INTERVAL_MS;
constexpr std::uint32_t kFloorMs = kReadbackMs + kUpdateMs;

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times a thread (or the process) gave up the CPU to wait: each one ends in a wake-up.
long Sleeps(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_nvcsw;
}

// Times every message a dialog gets from its host.
class TimedMessages final : public platform::DialogMessages {
public:
    TimedMessages(platform::DialogMessages& inner, Seconds& longest, Seconds& total)
        : m_inner(inner), m_longest(longest), m_total(total) {}

    void Attach(platform::DialogWindow* window) override { m_inner.Attach(window); }
    bool OnInitDialog() override { return Timed([&] { return m_inner.OnInitDialog(); }); }
    bool OnCommand(int id) override { return Timed([&] { return m_inner.OnCommand(id); }); }
    bool OnSysCommand(std::uint32_t command, std::int32_t position) override {
        return Timed([&] { return m_inner.OnSysCommand(command, position); });
    }
    bool OnTimer(std::uintptr_t id) override { return Timed([&] { return m_inner.OnTimer(id); }); }
    bool OnClose() override { return Timed([&] { return m_inner.OnClose(); }); }
    bool OnPaint() override { return Timed([&] { return m_inner.OnPaint(); }); }
    platform::IconHandle OnQueryDragIcon() override { return m_inner.OnQueryDragIcon(); }

private:
    template <typename Handler>
    bool Timed(Handler handler) {
        const auto start = Clock::now();
        const bool result = handler();
        const Seconds took = Clock::now() - start;
        m_longest = std::max(m_longest, took);
        m_total += took;
        return result;
    }

    platform::DialogMessages& m_inner;
    Seconds& m_longest;
    Seconds& m_total;
};

// A host whose dialogs' messages are timed, and whose waits for a timer are checked against
// the timer's time.
template <typename Host>
class Timed final : public Host {
public:
    template <typename... Args>
    explicit Timed(Args&&... args) : Host(std::forward<Args>(args)...) {}

    int RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) override {
        TimedMessages timed(dialog, longest, handlers);
        return Host::RunModal(templateId, timed, owner);
    }

    Seconds longest{0};
    Seconds handlers{0};  // summed
    Seconds late{0};  // summed over the waits that had a deadline
    int waits = 0;

protected:
    void WaitForInput(std::optional<emu::TimePoint> deadline) override {
        Host::WaitForInput(deadline);
        if (!deadline) return;
        late += std::max<Seconds>(Seconds(0), this->Clock().Now() - *deadline);
        ++waits;
    }
};

struct Sample {
    double wall = 0;     // s
    double cpu = 0;      // s
    double longest = 0;  // s
    double handlers = 0; // s, all handlers of the cycle
    double late = 0;     // s, mean over the waits for a timer
    int waits = 0;
};

// One cycle on `host` (over `clock`); false when it did not end in "Update Complete".
template <typename Host>
bool Cycle(emu::Clock& clock, Host& host) {
    ResetProgrammerLink();
    ResetContentBuffers();
    bool complete = false;
    {
        sim::EmulatedHidDevices devices(clock);
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.timing = emu::ProgrammerTiming::Instant();
        devices.AddProgrammer(setup);
        AttachHidDevices(&devices);

        host.When([&host] { return host.MainWindow() != nullptr && host.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE); },
                  [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        host.When([&host] { return host.MainWindow() != nullptr && host.MainWindow()->Text(IDC_STATUS) == "Update Complete"; },
                  [&host, &complete] {
                      complete = true;
                      host.ClickButton(IDC_BUTTON_EXIT);
                  });
        AfxWinMain(theApp, host);
        ResetProgrammerLink();  // the channels go before their devices
        AttachHidDevices(nullptr);
    }
    return complete;
}

// Runs `cycles` cycles, each on a new host from `makeHost`.
template <typename MakeHost>
std::vector<Sample> Measure(int cycles, int cpuWho, MakeHost makeHost) {
    std::vector<Sample> samples;
    for (int i = 0; i < cycles; ++i) {
        auto [clock, host] = makeHost();
        const double cpu0 = CpuSeconds(cpuWho);
        const auto wall0 = Clock::now();
        const bool complete = Cycle(*clock, *host);
        Sample sample;
        sample.wall = Seconds(Clock::now() - wall0).count();
        sample.cpu = CpuSeconds(cpuWho) - cpu0;
        sample.longest = host->longest.count();
        sample.handlers = host->handlers.count();
        sample.waits = host->waits;
        sample.late = host->waits > 0 ? host->late.count() / host->waits : 0;
        if (!complete) {
            std::fprintf(stderr, "zel_bench: a cycle did not end in \"Update Complete\"\n");
            std::exit(1);
        }
        samples.push_back(sample);
    }
    return samples;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

std::vector<double> Field(const std::vector<Sample>& samples, double Sample::*field, double scale = 1) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*field * scale);
    return values;
}

void RealTimeRow(const char* name, const std::vector<Sample>& samples) {
    const double floor = kFloorMs / 1000.0;
    std::vector<double> ratio, cpuShare;
    for (const Sample& s : samples) {
        ratio.push_back(s.wall / floor);
        cpuShare.push_back(100 * s.cpu / s.wall);
    }
    const auto cpu = Field(samples, &Sample::cpu, 1000);
    const auto longest = Field(samples, &Sample::longest, 1000);
    const auto late = Field(samples, &Sample::late, 1e6);
    const auto handlers = Field(samples, &Sample::handlers, 1000);
    std::printf("| %s | %zu | %.4f / %.4f | %.1f / %.1f | %.2f / %.2f | %.3f / %.3f | %.1f / %.1f | %d, %.0f / %.0f |\n",
                name, samples.size(), Median(ratio), Worst(ratio), Median(cpu), Worst(cpu), Median(cpuShare),
                Worst(cpuShare), Median(longest), Worst(longest), Median(handlers), Worst(handlers),
                samples.front().waits, Median(late), Worst(late));
}

void VirtualRow(const char* name, const std::vector<Sample>& samples) {
    const auto cpu = Field(samples, &Sample::cpu, 1000);
    const auto wall = Field(samples, &Sample::wall, 1000);
    const auto longest = Field(samples, &Sample::longest, 1000);
    const auto handlers = Field(samples, &Sample::handlers, 1000);
    std::printf("| %s | %zu | - | %.1f / %.1f | (wall %.1f / %.1f ms) | %.3f / %.3f | %.1f / %.1f | - |\n", name,
                samples.size(), Median(cpu), Worst(cpu), Median(wall), Worst(wall), Median(longest), Worst(longest),
                Median(handlers), Worst(handlers));
}

// ---- The read channel's drain -------------------------------------------------------------------

// One cycle's input reports: the version answer, two read-backs (the count and 1536 blocks
// each) and the update's answer.
constexpr std::uint32_t kCycleInputReports = 1 + 2 * (1 + CONTENT_BLOCK_COUNT) + 1;

struct DrainSample {
    double wall = 0;    // s
    double cpu = 0;     // s, every thread of the process but the device's
    double reader = 0;  // s, the reading thread's alone
    long sleeps = 0;    // every thread's but the device's
};

// What the device's thread used.
struct DeviceUse {
    double cpu = 0;
    long sleeps = 0;
};

// The device's side: sends `kCycleInputReports` reports one millisecond apart and tells what
// its own thread used.
void SendAtFullSpeed(int device, DeviceUse& use) {
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    const long sleeps0 = Sleeps(RUSAGE_THREAD);
    const auto done = [&] {
        use.cpu = CpuSeconds(RUSAGE_THREAD) - cpu0;
        use.sleeps = Sleeps(RUSAGE_THREAD) - sleeps0;
    };
    std::vector<std::uint8_t> report(64);
    const auto start = Clock::now();
    for (std::uint32_t k = 0; k < kCycleInputReports; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(k));
        report[0] = static_cast<std::uint8_t>(k);
        // A reader held up past what the socket holds makes the device wait, not lose reports.
        while (::send(device, report.data(), report.size(), MSG_NOSIGNAL) < 0) {
            pollfd room{device, POLLOUT, 0};
            if (errno != EAGAIN || ::poll(&room, 1, 1000) != 1) return done();
        }
    }
    done();
}

// One cycle's reports read as the engines read them: 16, then a 5 ms timer. `drained`: through
// HidrawReadChannel; otherwise poll and read on the node as a channel without a drain does.
DrainSample DrainCycle(bool drained) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) std::exit(1);
    UniqueFd node(ends[0]), device(ends[1]);
    // The channel's thread starts with it: from here on every thread of the reading side counts.
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const double reader0 = CpuSeconds(RUSAGE_THREAD);
    const long sleeps0 = Sleeps(RUSAGE_SELF);
    const auto wall0 = Clock::now();
    std::unique_ptr<hidraw::HidrawReadChannel> channel;
    if (drained) channel = std::make_unique<hidraw::HidrawReadChannel>(std::move(node), false, 65);

    DeviceUse deviceUse;
    std::thread sender(SendAtFullSpeed, device.Get(), std::ref(deviceUse));
    std::array<std::uint8_t, 65> report{};
    const auto readOne = [&] {
        if (channel) return channel->Read(report, READ_TIMEOUT_MS) == platform::ReadOutcome::Delivered;
        for (;;) {
            if (::read(node.Get(), report.data() + 1, 64) == 64) return true;
            pollfd waiting{node.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(READ_TIMEOUT_MS)) != 1) return false;
        }
    };
    for (std::uint32_t k = 0; k < kCycleInputReports; ++k) {
        if (!readOne()) {
            std::fprintf(stderr, "zel_bench: report %u of the drain cycle did not come\n", k);
            std::exit(1);
        }
        if (k % PROGRESS_BLOCK_INTERVAL == PROGRESS_BLOCK_INTERVAL - 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(STEP_INTERVAL_MS));
    }
    sender.join();
    channel.reset();  // joins the drain thread: its CPU is all in
    DrainSample sample;
    sample.wall = Seconds(Clock::now() - wall0).count();
    sample.cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - deviceUse.cpu;
    sample.reader = CpuSeconds(RUSAGE_THREAD) - reader0;
    sample.sleeps = Sleeps(RUSAGE_SELF) - sleeps0 - deviceUse.sleeps;
    return sample;
}

void DrainRow(const char* name, bool drained, int cycles) {
    std::vector<double> cpu, perReport, share, reader, sleeps, wall;
    for (int i = 0; i < cycles; ++i) {
        const DrainSample sample = DrainCycle(drained);
        cpu.push_back(sample.cpu * 1000);
        perReport.push_back(sample.cpu * 1e6 / kCycleInputReports);
        // At one report per millisecond a core spends this share of each millisecond on one.
        share.push_back(100 * sample.cpu / kCycleInputReports / 1e-3);
        reader.push_back(sample.reader * 1000);
        sleeps.push_back(static_cast<double>(sample.sleeps) / kCycleInputReports);
        wall.push_back(sample.wall);
    }
    std::printf("| %s | %d | %.1f / %.1f | %.1f / %.1f | %.2f / %.2f | %.1f / %.1f | %.2f / %.2f | %.3f / %.3f |\n",
                name, cycles, Median(cpu), Worst(cpu), Median(perReport), Worst(perReport), Median(share),
                Worst(share), Median(reader), Worst(reader), Median(sleeps), Worst(sleeps), Median(wall), Worst(wall));
}

void DrainTable(int cycles) {
    std::printf("\nThe read channel's drain: %u input reports (one cycle's) one millisecond apart, read 16 at a\n"
                "time with %u ms between, on a socket standing in for the hidraw node; CPU and sleeps of every\n"
                "thread of the reading side (the device's thread left out). The drain thread takes what the\n"
                "node holds every %d ms while reports come.\n\n",
                kCycleInputReports, STEP_INTERVAL_MS, hidraw::HidrawReadChannel::kGatherMs);
    std::printf("| reads | cycles | CPU ms per cycle | CPU us per report | %% of one core at 1 report per ms | "
                "reading thread's CPU ms | sleeps per report | wall s |\n|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    DrainRow("poll and read on the node (no drain)", false, cycles);
    std::fflush(stdout);
    DrainRow("HidrawReadChannel with its drain thread", true, cycles);
    std::fflush(stdout);
}

int Main(int argc, char** argv) {
    int realCycles = 5, virtualCycles = 50;
    bool drainOnly = false;  // the read channel's drain table alone
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--cycles="))
            realCycles = std::max(1, std::atoi(argv[i] + 9));
        else if (arg.starts_with("--virtual-cycles="))
            virtualCycles = std::max(1, std::atoi(argv[i] + 17));
        else if (arg == "--drain-only")
            drainOnly = true;
        else {
            std::fprintf(stderr, "usage: zel_bench [--cycles=N] [--virtual-cycles=N] [--drain-only]\n");
            return 2;
        }
    }
    if (drainOnly) {
        DrainTable(realCycles);
        return 0;
    }

    UniqueFd devNull(::open("/dev/null", O_WRONLY));
    int silent[2];  // an input that stays open and never says anything
    if (!devNull || ::pipe(silent) != 0) return 1;
    UniqueFd silentRead(silent[0]), silentWrite(silent[1]);

    std::printf("One cycle: the start-up read-back, a complete update and its verification, against an\n"
                "emulated programmer that answers at once.\n\n");
    std::printf("Timers' floor of a cycle: %u (timer 150) + %u x %u (read-back) + %u (update start) + %u x %u "
                "(sending) + %u x %u (verification) = %u ms\n\n",
                START_READBACK_DELAY_MS, kSteps, STEP_INTERVAL_MS, UPDATE_SETTLE_MS, kSteps, STEP_INTERVAL_MS, kSteps,
                STEP_INTERVAL_MS, kFloorMs);
    std::printf("Each cell: median / worst.\n\n");
    std::printf("| run | cycles | wall / floor | CPU ms per cycle | CPU %% of wall | longest handler ms | "
                "all handlers ms per cycle | timer waits, mean lateness us |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    using TimedTerminal = Timed<term::TerminalWindowHost>;
    using TimedSim = Timed<headless::HeadlessWindowHost>;
    struct RealSetup {
        std::unique_ptr<emu::RealClock> clock;
        std::unique_ptr<TimedTerminal> host;
    };

    RealTimeRow("real time, terminal host, plain lines to /dev/null",
                Measure(realCycles, RUSAGE_SELF, [&] {
                    RealSetup s{std::make_unique<emu::RealClock>(), nullptr};
                    s.host = std::make_unique<TimedTerminal>(
                        *s.clock, term::TerminalOptions{silentRead.Get(), devNull.Get(), term::TerminalOptions::Mode::Plain});
                    return std::make_pair(std::move(s.clock), std::move(s.host));
                }));
    std::fflush(stdout);

    // Screen mode on a pseudo-terminal, drained by a thread of its own.
    {
        UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
        if (master && ::grantpt(master.Get()) == 0 && ::unlockpt(master.Get()) == 0) {
            UniqueFd terminal(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY));
            std::thread drain([fd = master.Get()] {
                char buffer[65536];
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
            });
            RealTimeRow("real time, terminal host, screen on a pseudo-terminal",
                        Measure(realCycles, RUSAGE_THREAD, [&] {
                            RealSetup s{std::make_unique<emu::RealClock>(), nullptr};
                            s.host = std::make_unique<TimedTerminal>(
                                *s.clock, term::TerminalOptions{terminal.Get(), terminal.Get(), term::TerminalOptions::Mode::Screen});
                            return std::make_pair(std::move(s.clock), std::move(s.host));
                        }));
            terminal.Reset();  // the reader sees the end
            drain.join();
        }
    }
    std::fflush(stdout);

    VirtualRow("virtual time, headless window system (the core)",
               Measure(virtualCycles, RUSAGE_SELF, [] {
                   auto clock = std::make_unique<sim::SimClock>();
                   auto host = std::make_unique<TimedSim>(*clock);
                   return std::make_pair(std::move(clock), std::move(host));
               }));
    VirtualRow("virtual time, terminal host, plain lines to /dev/null",
               Measure(virtualCycles, RUSAGE_SELF, [&] {
                   auto clock = std::make_unique<sim::SimClock>();
                   auto host = std::make_unique<TimedTerminal>(
                       *clock, term::TerminalOptions{-1, devNull.Get(), term::TerminalOptions::Mode::Plain});
                   return std::make_pair(std::move(clock), std::move(host));
               }));

    DrainTable(realCycles);

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("\nPeak memory of the process (ru_maxrss): %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) { return zel::bench::Main(argc, argv); }
