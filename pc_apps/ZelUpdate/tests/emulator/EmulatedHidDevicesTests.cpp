// The in-process HID host: listing, opening, read outcomes and time-outs, queues, unplugging.
#include <gtest/gtest.h>

#include <algorithm>

#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "TestReports.h"

namespace zel::testing {
namespace {

using namespace std::chrono_literals;
using platform::ReadOutcome;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;

// Collects the path of each listed interface in the order ListInterfaces gives them, so that the
// listing order itself can be compared as one vector.
std::vector<std::string> Paths(EmulatedHidDevices& devices) {
    std::vector<std::string> paths;
    for (const auto& i : devices.ListInterfaces()) paths.push_back(i.path);
    return paths;
}

// The host names a device only by the path it derives from the id. Tests open channels and compare
// listings through this path rather than building path strings themselves.
std::string P(DeviceId id) { return EmulatedHidDevices::PathOf(id); }

// Every test shares one SimClock, and the fixture's host is built on it, so any wait inside a
// channel call moves that clock and Now() sees it. The buffer is 65 bytes of 0x55, which lets a
// test tell bytes a read wrote from bytes it left alone.
class HostTest : public ::testing::Test {
protected:
    // Changes only the timing. With no argument it keeps a default-constructed ProgrammerTiming.
    emu::ProgrammerSetup Setup(emu::ProgrammerTiming timing = {}) {
        emu::ProgrammerSetup setup;
        setup.timing = timing;
        return setup;
    }
    struct Channels {
        std::unique_ptr<platform::HidWriteChannel> write;
        std::unique_ptr<platform::HidReadChannel> read;
    };
    // Opens both channels on one path. Either one can come back null when the host refuses it, and
    // the opening tests check each pointer separately.
    Channels Open(DeviceId id) {
        return Channels{devices.OpenWriteChannel({P(id)}), devices.OpenReadChannel({P(id)})};
    }
    emu::TimePoint Now() const { return clock.Now(); }

    sim::SimClock clock;
    // Members are initialised in declaration order, so clock already exists when devices takes it.
    EmulatedHidDevices devices{clock};
    Bytes buffer = Bytes(65, 0x55);
};

// The listing follows the order in which devices were added, and it includes a device that refuses
// to open. Listing twice must give the same order. An unplugged device leaves the list, and after
// Replug it returns to its old place rather than moving to the end.
TEST_F(HostTest, ListsPresentInterfacesInAStableOrder) {
    const DeviceId a = devices.AddProgrammer();
    const DeviceId mouse = devices.AddOtherDevice();
    const DeviceId b = devices.AddProgrammer();
    const DeviceId keyboard = devices.AddOtherDevice({}, sim::InterfaceAccess{.opens = false});
    const std::vector<std::string> all{P(a), P(mouse), P(b), P(keyboard)};
    EXPECT_EQ(Paths(devices), all);
    EXPECT_EQ(Paths(devices), all);

    devices.Unplug(mouse);
    EXPECT_FALSE(devices.IsPresent(mouse));
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{P(a), P(b), P(keyboard)}));
    devices.Replug(mouse);
    EXPECT_EQ(Paths(devices), all);
}

TEST_F(HostTest, OpeningAndQueries) {
    struct Case {
        const char* name;
        bool programmer;
        sim::InterfaceAccess access;
        bool writeOpens, readOpens, attributes, caps;
        std::uint16_t vendor, product, input, output;
    };
    // Each row gives the device's access switches and then what must follow: which channels open,
    // which queries succeed, and the identity and lengths reported. A device held exclusively
    // opens neither channel. A refused read channel leaves the write channel and both queries
    // working. The rows whose query fails expect the matching fields to stay zero.
    const Case cases[] = {
        {"programmer", true, {}, true, true, true, true, 0x1209, 0x5AE1, 65, 65},
        {"mouse", false, {}, true, true, true, true, 0x046D, 0xC31C, 9, 2},
        {"held exclusively", false, {.opens = false}, false, false, false, false, 0, 0, 0, 0},
        {"read channel refused", true, {.readChannelOpens = false}, true, false, true, true, 0x1209, 0x5AE1, 65, 65},
        {"attributes unreadable", true, {.attributesReadable = false}, true, true, false, true, 0, 0, 65, 65},
        {"caps unreadable", true, {.capsReadable = false}, true, true, true, false, 0x1209, 0x5AE1, 0, 0},
    };
    for (const Case& c : cases) {
        const DeviceId id = c.programmer ? devices.AddProgrammer({}, c.access) : devices.AddOtherDevice({}, c.access);
        Channels ch = Open(id);
        EXPECT_EQ(ch.write != nullptr, c.writeOpens) << c.name;
        EXPECT_EQ(ch.read != nullptr, c.readOpens) << c.name;
        EXPECT_EQ(devices.OpenWriteChannelCount(id), c.writeOpens ? 1u : 0u) << c.name;
        EXPECT_EQ(devices.OpenReadChannelCount(id), c.readOpens ? 1u : 0u) << c.name;
        // Both queries go through the write channel, so a row without one has nothing left to
        // check.
        if (!ch.write) continue;
        platform::HidAttributes attributes;
        platform::HidCaps caps;
        EXPECT_EQ(ch.write->GetAttributes(attributes), c.attributes) << c.name;
        EXPECT_EQ(ch.write->GetCaps(caps), c.caps) << c.name;
        EXPECT_EQ(attributes.vendorId, c.vendor) << c.name;
        EXPECT_EQ(attributes.productId, c.product) << c.name;
        EXPECT_EQ(caps.inputReportByteLength, c.input) << c.name;
        EXPECT_EQ(caps.outputReportByteLength, c.output) << c.name;
    }
    // Paths the host never handed out open nothing: one names an id that was never added, the
    // other is a system-style path.
    EXPECT_TRUE(devices.OpenWriteChannel({"emulated-hid-99"}) == nullptr);
    EXPECT_TRUE(devices.OpenReadChannel({"/dev/hidraw0"}) == nullptr);
}

// Both opens on the same path succeed and each one is counted. When the unique_ptrs are destroyed
// at the end of the block, both counts fall back to zero.
TEST_F(HostTest, ClosingAChannelIsCounted) {
    const DeviceId id = devices.AddProgrammer();
    {
        Channels ch = Open(id);
        Channels again = Open(id);
        EXPECT_EQ(devices.OpenWriteChannelCount(id), 2u);
        EXPECT_EQ(devices.OpenReadChannelCount(id), 2u);
    }
    EXPECT_EQ(devices.OpenWriteChannelCount(id), 0u);
    EXPECT_EQ(devices.OpenReadChannelCount(id), 0u);
}

// The identity and both report lengths come from the programmer's setup, including an input length
// far beyond 65.
TEST_F(HostTest, AnnouncedIdentityAndLengths) {
    emu::ProgrammerSetup setup;
    setup.productId = 0x5AE2;
    setup.inputReportLength = 4096;
    setup.outputReportLength = 8;
    Channels ch = Open(devices.AddProgrammer(setup));
    platform::HidAttributes attributes;
    platform::HidCaps caps;
    ASSERT_TRUE(ch.write->GetAttributes(attributes) && ch.write->GetCaps(caps));
    EXPECT_EQ(attributes.productId, 0x5AE2);
    EXPECT_EQ(caps.inputReportByteLength, 4096);
    EXPECT_EQ(caps.outputReportByteLength, 8);
}

// Traced with timing {7 ms latency, 1 ms interval, 1 ms write}: the write starts at 0 and returns
// at 1 ms. The answer is due 7 ms after the command, so the read blocks for the remaining 6 ms.
// Byte 1 of the answer repeats the command code.
TEST_F(HostTest, ReadWaitsUntilTheAnswerArrives) {
    Channels ch = Open(devices.AddProgrammer(Setup({7ms, 1ms, 1ms})));
    ASSERT_TRUE(ch.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_EQ(Now(), emu::TimePoint{1ms}) << "the write takes its time";
    EXPECT_EQ(ch.read->Read(buffer, 1000), ReadOutcome::Delivered);
    EXPECT_EQ(Now(), emu::TimePoint{7ms}) << "returns when the answer arrives, not before, not later";
    EXPECT_EQ(buffer[1], CMD_GET_VERSION);
}

// The write leaves the clock at 1 ms and Pause(50) moves it to 51 ms. The answer is already queued
// by then, so the read returns without waiting. Only the first 8 bytes of the answer, as recorded
// in Traffic, are copied.
TEST_F(HostTest, QueuedAnswerIsDeliveredAtOnceAndClippedToTheBuffer) {
    Channels ch = Open(devices.AddProgrammer());
    ch.write->Write(CommandReport(CMD_GET_VERSION));
    devices.Pause(50);
    EXPECT_EQ(Now(), emu::TimePoint{51ms});
    Bytes small(10, 0x55);
    EXPECT_EQ(ch.read->Read(std::span(small).first(8), 1000), ReadOutcome::Delivered);
    EXPECT_EQ(Now(), emu::TimePoint{51ms});
    const Bytes expected = devices.Programmer(0).Traffic().back().bytes;
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 8, expected.begin()));
    EXPECT_EQ(small[8], 0x55) << "nothing written past the span";
}

// The delivered count is the shorter of the report and the span. For example, a 9-byte report read
// into 65 bytes gives 9. Presetting it to 999 shows that every outcome writes it, and that a
// time-out writes 0.
TEST_F(HostTest, ReadReportsTheBytesItDelivered) {
    struct Case {
        const char* name;
        std::uint16_t inputReportLength;  // what the programmer sends
        std::size_t buffer;               // the caller's span
        std::size_t delivered;
    };
    const Case cases[] = {
        {"whole report", 65, 65, 65},
        {"short report into a full buffer", 9, 65, 9},
        {"long report clipped to the buffer", 65, 8, 8},
        {"empty buffer", 65, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::ProgrammerSetup setup;
        setup.inputReportLength = c.inputReportLength;
        Channels ch = Open(devices.AddProgrammer(setup));
        ASSERT_TRUE(ch.write->Write(CommandReport(CMD_GET_VERSION)));
        std::size_t delivered = 999;
        EXPECT_EQ(ch.read->Read(std::span(buffer).first(c.buffer), 1000, delivered), ReadOutcome::Delivered);
        EXPECT_EQ(delivered, c.delivered);
        delivered = 999;
        EXPECT_EQ(ch.read->Read(buffer, 0, delivered), ReadOutcome::TimedOut);
        EXPECT_EQ(delivered, 0u) << "nothing delivered, nothing counted";
    }
}

// Each case uses timing {1 ms latency, 1 ms interval, 0 ms write}, so the write leaves the clock
// at 0 and a normal answer arrives at 1 ms. A silent programmer runs the read out to 1000 ms. An
// answer late enough to arrive at 1001 ms misses the first read but ends the second. A read error
// fails the read at 1 ms. After it, the system-style queue keeps the channel usable (the next read
// times out), while the drained one rejects every later read.
TEST_F(HostTest, ReadOutcomes) {
    struct Case {
        const char* name;
        emu::ProgrammerFaults faults;
        ReadOutcome first;
        emu::TimePoint endsAt;  // the version query is written at 0; the read starts at once
        ReadOutcome second;     // a second read with a 1000 ms time-out
        sim::ReadQueueModel queue = sim::ReadQueueModel::Windows();
    };
    emu::ProgrammerFaults silent;
    silent.silentFromInputReport = 1;
    emu::ProgrammerFaults readError;
    readError.readErrorAtInputReport = 1;
    emu::ProgrammerFaults late;
    late.lateBy = 1001ms;
    emu::ProgrammerFaults lateEnough;
    lateEnough.lateBy = 999ms;
    emu::ProgrammerFaults unplugged;
    unplugged.silentFromInputReport = 1;
    unplugged.unplugAtTime = emu::TimePoint{300ms};
    const Case cases[] = {
        {"answered", {}, ReadOutcome::Delivered, 1ms, ReadOutcome::TimedOut},
        {"silent", silent, ReadOutcome::TimedOut, 1000ms, ReadOutcome::TimedOut},
        {"read error", readError, ReadOutcome::Failed, 1ms, ReadOutcome::TimedOut},
        {"read error, drained", readError, ReadOutcome::Failed, 1ms, ReadOutcome::Rejected,
         sim::ReadQueueModel::Drained()},
        {"late 1001 ms", late, ReadOutcome::TimedOut, 1000ms, ReadOutcome::Delivered},
        {"late 999 ms", lateEnough, ReadOutcome::Delivered, 999ms, ReadOutcome::TimedOut},
        {"unplugged while waiting", unplugged, ReadOutcome::Failed, 300ms, ReadOutcome::Rejected},
        {"unplugged while waiting, drained", unplugged, ReadOutcome::Failed, 300ms, ReadOutcome::Rejected,
         sim::ReadQueueModel::Drained()},
    };
    for (const Case& c : cases) {
        // Each case starts from time 0 with its own host and queue model. That host is built on
        // the fixture's clock, so Now() sees its waits.
        clock = sim::SimClock{};
        EmulatedHidDevices host(clock, c.queue);
        emu::ProgrammerSetup setup = Setup({1ms, 1ms, 0ms});
        setup.faults = c.faults;
        const DeviceId id = host.AddProgrammer(setup);
        auto write = host.OpenWriteChannel({P(id)});
        auto read = host.OpenReadChannel({P(id)});
        ASSERT_TRUE(write->Write(CommandReport(CMD_GET_VERSION))) << c.name;
        buffer.assign(65, 0x55);
        EXPECT_EQ(read->Read(buffer, 1000), c.first) << c.name;
        EXPECT_EQ(Now(), c.endsAt) << c.name;
        // The buffer is refilled with 0x55 before each case, so any byte a failed or timed-out
        // read wrote would show up here.
        if (c.first != ReadOutcome::Delivered) {
            EXPECT_EQ(buffer, Bytes(65, 0x55)) << c.name << ": buffer untouched";
        }
        const emu::TimePoint secondStart = Now();
        EXPECT_EQ(read->Read(buffer, 1000), c.second) << c.name;
        // A time-out waits the whole 1000 ms. The only case whose second read delivers is the
        // answer arriving at 1001 ms. A rejected read returns at once.
        const emu::TimePoint secondEnd = c.second == ReadOutcome::TimedOut    ? secondStart + 1000ms
                                         : c.second == ReadOutcome::Delivered ? emu::TimePoint{1001ms}
                                                                              : secondStart;  // Rejected: no wait
        EXPECT_EQ(Now(), secondEnd) << c.name;
    }
}

// Unplugging fails the old channels at once, with no wait, since the clock stays at 0, and new
// opens are refused. After Replug the old channels stay dead. Only a freshly opened pair works,
// and the answer to its write never reaches the old read channel.
TEST_F(HostTest, UnpluggedDeviceFailsItsChannelsEvenAfterItComesBack) {
    const DeviceId id = devices.AddProgrammer();
    Channels old = Open(id);
    devices.Unplug(id);
    platform::HidAttributes attributes;
    EXPECT_FALSE(old.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_FALSE(old.write->GetAttributes(attributes));
    EXPECT_EQ(old.read->Read(buffer, 1000), ReadOutcome::Rejected);
    EXPECT_EQ(Now(), emu::TimePoint{0ms});
    EXPECT_TRUE(devices.OpenWriteChannel({P(id)}) == nullptr);

    devices.Replug(id);
    EXPECT_FALSE(old.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_EQ(old.read->Read(buffer, 1000), ReadOutcome::Rejected);
    Channels fresh = Open(id);
    ASSERT_TRUE(fresh.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_EQ(fresh.read->Read(buffer, 1000), ReadOutcome::Delivered);
    EXPECT_EQ(old.read->Read(buffer, 0), ReadOutcome::Rejected) << "the old channel got nothing";
}

// From the second output report on, the stalled programmer takes nothing, and the host gives up on
// that write after 1000 ms. The other programmer unplugs on its second output report. Afterwards
// only the first programmer, id 0, is still listed.
TEST_F(HostTest, WriteFailures) {
    emu::ProgrammerSetup stalled = Setup();
    stalled.faults.stallFromOutputReport = 2;
    Channels s = Open(devices.AddProgrammer(stalled));
    EXPECT_TRUE(s.write->Write(CommandReport(CMD_GET_VERSION)));
    const emu::TimePoint start = Now();
    EXPECT_FALSE(s.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_EQ(Now(), start + 1000ms) << "this host's bound on a write that never completes";

    emu::ProgrammerSetup unplugging = Setup();
    unplugging.faults.unplugAtOutputReport = 2;
    const DeviceId id = devices.AddProgrammer(unplugging);
    Channels u = Open(id);
    EXPECT_TRUE(u.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_FALSE(u.write->Write(CommandReport(CMD_GET_VERSION)));
    EXPECT_FALSE(devices.IsPresent(id));
    EXPECT_EQ(Paths(devices), std::vector<std::string>{P(0)});
}

// 100 ms of a read-back nobody reads: reports went at 1, 2, ..., 101 ms (the count answer and
// blocks 0 to 99). What a full queue keeps is the system's rule.
TEST_F(HostTest, FullQueueLosesWhatTheSystemLoses) {
    using WhenFull = sim::ReadQueueModel::WhenFull;
    // Block numbers are never negative, so -1 can mark the count answer in the expected sequences.
    constexpr int kCount = -1;  // the count answer
    struct Case {
        const char* name;
        sim::ReadQueueModel queue;
        std::vector<int> delivered;  // what the reads deliver, in order, before block 100
        bool failsInstead;           // the first read fails and the channel is done
    };
    // Both ends are included: upTo(96, 99) gives four blocks.
    const auto upTo = [](int first, int last) {
        std::vector<int> blocks;
        for (int b = first; b <= last; ++b) blocks.push_back(b);
        return blocks;
    };
    // The count answer went before block 0, so a queue that keeps its oldest reports starts with
    // it.
    const auto withCount = [&](int last) {
        std::vector<int> reports = upTo(0, last);
        reports.insert(reports.begin(), kCount);
        return reports;
    };
    // 101 reports arrive while nobody reads. Keeping the oldest, the count answer plus blocks 0 to
    // 61 is 63 reports; with room for 4 it is the count plus blocks 0 to 2. Keeping the newest,
    // blocks 68 to 99 is 32 reports; with room for 4 it is blocks 96 to 99.
    const Case cases[] = {
        {"hidraw keeps its oldest", sim::ReadQueueModel::Hidraw(), withCount(61), false},
        {"newest dropped, 4", {4, WhenFull::DropNewest}, withCount(2), false},
        {"Windows keeps its newest", sim::ReadQueueModel::Windows(), upTo(68, 99), false},
        {"oldest dropped, 4", {4, WhenFull::DropOldest}, upTo(96, 99), false},
        {"drained, overflowed", {4, WhenFull::FailNextRead}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = sim::SimClock{};
        EmulatedHidDevices host(clock, c.queue);
        const DeviceId id = host.AddProgrammer(Setup({1ms, 1ms, 1ms}));
        host.Programmer(id).SetContents(PatternContents());
        auto write = host.OpenWriteChannel({P(id)});
        auto read = host.OpenReadChannel({P(id)});
        write->Write(CommandReport(CMD_READ_CONTENTS));
        host.Pause(100);
        // Everything past the capacity counts as dropped, for example 101 - 63 = 38 for the hidraw
        // model. The failing model counts its overflow the same way.
        EXPECT_EQ(host.DroppedReportCount(id), 101u - c.queue.capacity);
        if (c.failsInstead) {
            EXPECT_EQ(read->Read(buffer, 1000), ReadOutcome::Failed) << "no later report in a lost one's place";
            EXPECT_EQ(read->Read(buffer, 1000), ReadOutcome::Rejected);
            continue;
        }
        for (const int expected : c.delivered) {
            ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
            if (expected == kCount)
                EXPECT_EQ(Field32(buffer, 3), CONTENT_BLOCK_COUNT);
            else
                ASSERT_EQ(buffer, DataReport(PatternContents(), static_cast<std::size_t>(expected))) << expected;
        }
        // Reading stored reports takes no time: the write ended at 1 ms and the pause took the
        // clock to 101 ms. Block 100 is then due at 102 ms, so the next read waits 1 ms for it.
        EXPECT_EQ(Now(), emu::TimePoint{101ms});
        // Then the first report sent after the queue had room again.
        ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
        EXPECT_EQ(buffer, DataReport(PatternContents(), 100));
        EXPECT_EQ(Now(), emu::TimePoint{102ms});
    }
}

// A drained channel whose source goes (a read error, an unplug) while nobody reads, as
// platform::DrainQueue: what the drain stored before is delivered, then the channel is done and
// nothing sent after the end comes through. The read-back's reports are the count answer, then
// blocks 0, 1, ...; paced, they go at 1, 2, 3, ... ms. An instant programmer's endless answer
// stops at the end: nothing is left to take it.
TEST_F(HostTest, DrainedChannelDeliversWhatItStoredThenRejectsEveryRead) {
    struct Case {
        const char* name;
        emu::ProgrammerTiming timing;
        emu::ProgrammerFaults faults;
    };
    emu::ProgrammerFaults readError;
    // Input 1 is the count answer and input 2 is block 0, so the error takes the place of input 3.
    // The unplug falls between block 0 at 2 ms and block 1 at 3 ms.
    readError.readErrorAtInputReport = 3;  // instead of block 1
    emu::ProgrammerFaults unplugged;
    unplugged.unplugAtTime = emu::TimePoint{2500us};  // after block 0
    emu::ProgrammerFaults endless = readError;
    endless.announcedBlockCount = 0xFFFFFFFF;
    const Case cases[] = {
        {"read error", {1ms, 1ms, 1ms}, readError},
        {"unplugged", {1ms, 1ms, 1ms}, unplugged},
        {"read error in an instant endless answer", emu::ProgrammerTiming::Instant(), endless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock = sim::SimClock{};
        EmulatedHidDevices host(clock, sim::ReadQueueModel::Drained());
        emu::ProgrammerSetup setup = Setup(c.timing);
        setup.faults = c.faults;
        // Caps how much traffic the programmer records, which keeps the endless instant answer
        // from growing that record without bound.
        setup.trafficLimit = 100;
        const DeviceId id = host.AddProgrammer(setup);
        host.Programmer(id).SetContents(PatternContents());
        auto write = host.OpenWriteChannel({P(id)});
        auto read = host.OpenReadChannel({P(id)});
        write->Write(CommandReport(CMD_READ_CONTENTS));
        host.Pause(20);

        ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
        // Shows the announced count when the case overrides it and the real block count when it
        // does not.
        EXPECT_EQ(Field32(buffer, 3), c.faults.announcedBlockCount.value_or(CONTENT_BLOCK_COUNT));
        ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
        EXPECT_EQ(buffer, DataReport(PatternContents(), 0));
        // After the end, every read is rejected at once and nothing was dropped: the drained
        // channel neither waits nor loses what it had stored.
        const emu::TimePoint ended = Now();
        for (int later = 0; later < 3; ++later)
            EXPECT_EQ(read->Read(buffer, 1000), ReadOutcome::Rejected) << "read " << later << " after the end";
        EXPECT_EQ(Now(), ended) << "a rejected read waits for nothing";
        EXPECT_EQ(host.DroppedReportCount(id), 0u);
    }
}

// The second read channel opens between the two answers, so its queue holds only the second one.
// Reads with a zero time-out return only what is already queued.
TEST_F(HostTest, EachReadChannelHasItsOwnQueueFromItsOpeningOn) {
    const DeviceId id = devices.AddProgrammer();
    Channels first = Open(id);
    first.write->Write(CommandReport(CMD_GET_VERSION));
    devices.Pause(10);
    auto second = devices.OpenReadChannel({P(id)});
    first.write->Write(CommandReport(CMD_GET_VERSION));
    devices.Pause(10);
    // The first channel has both answers, the second only the one sent after it opened.
    EXPECT_EQ(first.read->Read(buffer, 0), ReadOutcome::Delivered);
    EXPECT_EQ(first.read->Read(buffer, 0), ReadOutcome::Delivered);
    EXPECT_EQ(second->Read(buffer, 0), ReadOutcome::Delivered);
    EXPECT_EQ(second->Read(buffer, 0), ReadOutcome::TimedOut);
    EXPECT_EQ(devices.DroppedReportCount(id), 0u);
}

// The read-back pattern of the utility: 16 reads, a pause of 5 ms, and so on. Neither an instant
// programmer nor one paced at 1 ms loses a report through a queue of 32.
TEST_F(HostTest, WholeReadBackThroughTheQueueLosesNothing) {
    // The loop runs the instant timing and the default one. The host is built without a queue
    // model, so it uses its default queue.
    for (const emu::ProgrammerTiming timing : {emu::ProgrammerTiming::Instant(), emu::ProgrammerTiming{}}) {
        clock = sim::SimClock{};
        EmulatedHidDevices host(clock);
        const DeviceId id = host.AddProgrammer(Setup(timing));
        host.Programmer(id).SetContents(PatternContents());
        auto write = host.OpenWriteChannel({P(id)});
        auto read = host.OpenReadChannel({P(id)});
        ASSERT_TRUE(write->Write(CommandReport(CMD_READ_CONTENTS)));
        ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
        ContentsBuffer received{};
        for (std::size_t block = 0; block < CONTENT_BLOCK_COUNT; ++block) {
            // A pause of 5 ms before every 16th block matches the read-back's rhythm. With 1 ms
            // pacing, only about five reports pile up during each pause.
            if (block % 16 == 0) host.Pause(5);
            ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered) << block;
            // Byte 0 is the report ID and is skipped; the rest of the report fills that block's
            // place in the received contents.
            std::copy(buffer.begin() + 1, buffer.end(), received.begin() + block * CONTENT_BLOCK_SIZE);
        }
        EXPECT_EQ(received, PatternContents());
        EXPECT_EQ(host.DroppedReportCount(id), 0u);
        // After the last block the programmer sends nothing more, so a further read only times
        // out.
        EXPECT_EQ(read->Read(buffer, 1000), ReadOutcome::TimedOut);
        EXPECT_TRUE(host.Programmer(id).Violations().empty());
    }
}

// Writing takes the clock to 1 ms, and the pause to 600001 ms. At one report per millisecond that
// is the count answer plus 600000 blocks, 600001 in all. The queue keeps 32 of them and drops the
// rest, while traffic records only the first 100.
TEST_F(HostTest, EndlessAnswerCostsOnlyWhatIsTaken) {
    emu::ProgrammerSetup setup = Setup();
    setup.faults.announcedBlockCount = 0xFFFFFFFF;
    setup.trafficLimit = 100;
    const DeviceId id = devices.AddProgrammer(setup);
    Channels ch = Open(id);
    ch.write->Write(CommandReport(CMD_READ_CONTENTS));
    devices.Pause(600000);  // ten minutes of reports into a queue nobody reads
    EXPECT_EQ(devices.DroppedReportCount(id), 600001u - 32u);
    EXPECT_EQ(devices.Programmer(id).InputEventsSent(), 600001u);
    EXPECT_EQ(devices.Programmer(id).Traffic().size(), 100u);
}

// The planned unplug takes effect just from the clock moving, with no channel call made. The
// device is still listed at 39 ms and gone at 40 ms.
TEST_F(HostTest, TimedUnplugHappensWhileTheHostIsIdle) {
    emu::ProgrammerSetup setup = Setup();
    setup.faults.unplugAtTime = emu::TimePoint{40ms};
    const DeviceId id = devices.AddProgrammer(setup);
    clock.Advance(39ms);
    EXPECT_EQ(Paths(devices).size(), 1u);
    clock.Advance(1ms);
    EXPECT_TRUE(Paths(devices).empty());
    EXPECT_FALSE(devices.IsPresent(id));
}

// The utility's own link code against this host: discovery passes over the other interfaces and
// the version query gets its answer.
TEST_F(HostTest, ProgrammerLinkFindsAndQueriesTheProgrammer) {
    // Discovery has to pass over two interfaces: one that refuses to open, and one with the
    // programmer's vendor id but a different product. That puts the programmer at id 2.
    devices.AddOtherDevice({}, sim::InterfaceAccess{.opens = false});
    devices.AddOtherDevice({.vendorId = PROGRAMMER_VENDOR_ID, .productId = 0x0001});
    emu::ProgrammerSetup setup = Setup();
    setup.firmwareText = "FW 9.9";
    const DeviceId id = devices.AddProgrammer(setup);
    AttachHidDevices(&devices);
    ResetProgrammerLink();
    ASSERT_TRUE(FindProgrammer());
    // The test sets the link up by hand before the exchange. Still finding it up after
    // ReceiveReport means the answer was taken.
    ProgrammerLink.linkUp = true;
    BuildCommandReport(CMD_GET_VERSION, 0, 0);
    SendReport();
    ReceiveReport();
    EXPECT_TRUE(ProgrammerLink.linkUp);
    EXPECT_STREQ(reinterpret_cast<const char*>(&InputReport[REPORT_TEXT_OFFSET]), "FW 9.9");
    EXPECT_EQ(devices.OpenWriteChannelCount(id), 1u);
    // FindProgrammer opened the non-matching interface and released it again, so only the
    // programmer's channel is still open.
    EXPECT_EQ(devices.OpenWriteChannelCount(1), 0u) << "the non-matching interface was closed again";
    EXPECT_TRUE(devices.Programmer(id).Violations().empty());
    // The link and the attached host are global, so both are reset here; otherwise later tests
    // would still see this host.
    ResetProgrammerLink();
    AttachHidDevices(nullptr);
}

}  // namespace
}  // namespace zel::testing
