// The device model on its own: answers, flash behaviour, timing, faults and the wire checker.
#include <gtest/gtest.h>

#include <algorithm>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/Reports.h"
#include "platform/sim/SimClock.h"
#include "TestReports.h"

namespace zel::testing {
namespace {

using namespace std::chrono_literals;
using emu::EmulatedProgrammer;
using emu::OutputResult;
using emu::ProgrammerSetup;
using emu::StartState;
using emu::TimePoint;

// Every test starts from instant timing. Make builds a new programmer from whatever the setup
// holds at that moment and destroys the previous one, so a test changes the setup and then calls
// Make again.
class ProgrammerTest : public ::testing::Test {
protected:
    ProgrammerTest() { setup.timing = emu::ProgrammerTiming::Instant(); }

    EmulatedProgrammer& Make() {
        programmer = std::make_unique<EmulatedProgrammer>(clock, setup);
        return *programmer;
    }
    // Only the kind is kept. Tests that need completesAt call ReceiveOutputReport directly.
    OutputResult::Kind Send(const Bytes& report) { return programmer->ReceiveOutputReport(report).kind; }
    // Takes every input report due now (the reader keeps up), at most `limit`.
    std::vector<emu::InputEvent> TakeAll(std::size_t limit = 4000) {
        // Each step asks for the next due time, moves the clock to it, and takes that report. The
        // limit matters because an endless answer always has another report due.
        std::vector<emu::InputEvent> events;
        while (events.size() < limit) {
            const auto due = programmer->NextInputTime();
            if (!due) break;
            clock.WaitUntil(*due);
            events.push_back(programmer->TakeInput(*due));
        }
        return events;
    }
    // Sends a whole write of `contents`.
    void WriteAll(const ContentsBuffer& contents) {
        // The write command announces the full block count, and then each block goes out in order.
        // That is the only sequence the checker accepts.
        Send(CommandReport(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT));
        for (std::size_t b = 0; b < CONTENT_BLOCK_COUNT; ++b) Send(DataReport(contents, b));
    }

    sim::SimClock clock;
    ProgrammerSetup setup;
    std::unique_ptr<EmulatedProgrammer> programmer;
};

// The contents a default programmer starts with, as the first assertion of the write test shows.
ContentsBuffer CarriedImages() {
    ContentsBuffer images;
    DecodeImageTexts(images);
    return images;
}

// The text fills bytes 7 to 64, which is 58 bytes, copied raw. A leading zero reads back as empty,
// an embedded zero cuts the text there, and anything past 58 characters is cut off.
TEST_F(ProgrammerTest, VersionAnswerCarriesTheFirmwareTextAsRawBytes) {
    const std::string fiftyEight(58, 'x');
    struct Case {
        std::string text;
        std::string expected;  // bytes 7 to 64 up to the first zero, or all 58
    };
    for (const Case& c : {Case{"FP V2.31", "FP V2.31"}, Case{std::string("\0abc", 4), ""},
                          Case{std::string("ab\0cd", 5), "ab"}, Case{fiftyEight, fiftyEight},
                          Case{fiftyEight + "tail", fiftyEight}}) {
        setup.firmwareText = c.text;
        Make();
        ASSERT_EQ(Send(CommandReport(CMD_GET_VERSION)), OutputResult::Kind::Taken);
        const auto events = TakeAll();
        ASSERT_EQ(events.size(), 1u);
        const Bytes& r = events[0].report;
        ASSERT_EQ(r.size(), 65u);
        const auto end = std::find(r.begin() + 7, r.end(), 0);
        EXPECT_EQ(std::string(r.begin() + 7, end), c.expected);
        EXPECT_TRUE(programmer->Violations().empty());
    }
}

// The count answer comes first, then each block in order, and nothing is due after the last one.
TEST_F(ProgrammerTest, ReadAnswersTheCountThenEveryBlockInOrder) {
    Make().SetContents(PatternContents());
    Send(CommandReport(CMD_READ_CONTENTS));
    const auto events = TakeAll();
    ASSERT_EQ(events.size(), 1u + CONTENT_BLOCK_COUNT);
    EXPECT_EQ(Field32(events[0].report, 3), CONTENT_BLOCK_COUNT);
    for (std::size_t b = 0; b < CONTENT_BLOCK_COUNT; ++b)
        ASSERT_EQ(events[1 + b].report, DataReport(PatternContents(), b)) << "block " << b;
    EXPECT_FALSE(programmer->NextInputTime());
}

// The write command blanks the whole contents to 0xFF before any data arrives. After 600 blocks of
// 64 bytes, exactly those bytes are stored. The region markers of regions 1 and 2 are still blank,
// and 936 data reports remain due.
TEST_F(ProgrammerTest, WriteErasesFirstThenStoresEachBlockAsItArrives) {
    Make();
    ASSERT_EQ(programmer->Contents(), CarriedImages());
    const ContentsBuffer written = PatternContents();
    Send(CommandReport(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT));
    EXPECT_TRUE(std::all_of(programmer->Contents().begin(), programmer->Contents().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // Interrupted after 600 blocks: regions 0 and the start of 1 are written, the rest is blank.
    for (std::size_t b = 0; b < 600; ++b) Send(DataReport(written, b));
    EXPECT_EQ(programmer->DataReportsDue(), CONTENT_BLOCK_COUNT - 600);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 600 * 64, programmer->Contents().begin()));
    EXPECT_EQ(programmer->Contents()[1 * CONTENT_REGION_SIZE + REGION_MARKER], 0xFF);
    EXPECT_EQ(programmer->Contents()[2 * CONTENT_REGION_SIZE + REGION_MARKER], 0xFF);
    EXPECT_FALSE(programmer->NextInputTime()) << "no answer before the last block";

    for (std::size_t b = 600; b < CONTENT_BLOCK_COUNT; ++b) Send(DataReport(written, b));
    EXPECT_EQ(programmer->Contents(), written);
    EXPECT_EQ(TakeAll().size(), 1u) << "one answer after the last block";
    EXPECT_TRUE(programmer->Violations().empty());
}

// Same gives the carried images, Blank gives all 0xFF, and Interrupted blanks only the regions it
// is told to. For each region in turn, the remaining states are checked against it as the changed
// region.
TEST_F(ProgrammerTest, StartStates) {
    const ContentsBuffer images = CarriedImages();
    auto versionOf = [](const ContentsBuffer& c, std::size_t r) { return RegionVersion(c, r).ComparisonValue(); };
    auto differingBytes = [&](const ContentsBuffer& c) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < c.size(); ++i) n += c[i] != images[i];
        return n;
    };

    setup.start = StartState::Same;
    EXPECT_EQ(emu::MakeStartContents(setup), images);

    setup.start = StartState::Blank;
    const ContentsBuffer blank = emu::MakeStartContents(setup);
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0xFF; }));

    setup.start = StartState::Interrupted;
    setup.blankRegions = {true, false, true};
    const ContentsBuffer interrupted = emu::MakeStartContents(setup);
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        const auto begin = r * CONTENT_REGION_SIZE;
        if (setup.blankRegions[r])
            EXPECT_TRUE(std::all_of(interrupted.begin() + begin, interrupted.begin() + begin + CONTENT_REGION_SIZE,
                                    [](std::uint8_t b) { return b == 0xFF; }));
        else
            EXPECT_TRUE(std::equal(images.begin() + begin, images.begin() + begin + CONTENT_REGION_SIZE,
                                   interrupted.begin() + begin));
    }

    for (std::size_t region = 0; region < CONTENT_REGION_COUNT; ++region) {
        setup.changedRegion = region;
        for (StartState state : {StartState::Older, StartState::Newer, StartState::DifferentPayload}) {
            setup.start = state;
            const ContentsBuffer c = emu::MakeStartContents(setup);
            for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
                // Only the changed region moves: Older lowers its comparison value by 1 and Newer
                // raises it by 1. DifferentPayload keeps every version and changes exactly one
                // byte. For example, with region 1 changed to Older, region 1 gives -1 and regions
                // 0 and 2 give 0.
                const int expected = r != region || state == StartState::DifferentPayload ? 0
                                     : state == StartState::Older                        ? -1
                                                                                         : 1;
                EXPECT_EQ(versionOf(c, r) - versionOf(images, r), expected) << "region " << r;
                EXPECT_NE(c[r * CONTENT_REGION_SIZE + REGION_MARKER], 0xFF);
            }
            EXPECT_GE(differingBytes(c), 1u);
            if (state == StartState::DifferentPayload) {
                EXPECT_EQ(differingBytes(c), 1u);
            }
        }
    }
}

// The count answer comes after the latency, and each later report one interval after the one
// before it: with latency 20 and interval 4 that gives 20, 24, 28. IsInstant holds exactly when
// the interval is zero.
TEST_F(ProgrammerTest, AnswersTakeTheLatencyAndArePacedByTheInterval) {
    struct Case {
        emu::Duration latency, interval;
        std::vector<TimePoint> expected;  // count answer, block 0, block 1
    };
    for (const Case& c : {Case{1ms, 1ms, {1ms, 2ms, 3ms}}, Case{20ms, 4ms, {20ms, 24ms, 28ms}},
                          Case{0ms, 0ms, {0ms, 0ms, 0ms}}}) {
        setup.timing = emu::ProgrammerTiming{c.latency, c.interval, 0ms};
        clock = sim::SimClock{};
        Make();
        Send(CommandReport(CMD_READ_CONTENTS));
        std::vector<TimePoint> times;
        for (const auto& e : TakeAll(3)) times.push_back(e.time);
        EXPECT_EQ(times, c.expected);
        EXPECT_EQ(programmer->IsInstant(), c.interval == 0ms);
    }
}

// The first answer goes at 0 ms. The second command also has zero latency, yet its answer waits
// until 5 ms, one interval after the previous report.
TEST_F(ProgrammerTest, PacingHoldsAcrossAnswers) {
    // A new command right after a report: its answer still keeps the interval to that report.
    setup.timing = emu::ProgrammerTiming{0ms, 5ms, 0ms};
    Make();
    Send(CommandReport(CMD_GET_VERSION));
    ASSERT_EQ(TakeAll().at(0).time, 0ms);
    Send(CommandReport(CMD_GET_VERSION));
    EXPECT_EQ(programmer->NextInputTime(), TimePoint{5ms});
}

// completesAt is the time of receipt plus the write duration: 10 + 3 = 13 ms.
TEST_F(ProgrammerTest, WritesCompleteAfterTheWriteDuration) {
    setup.timing.writeDuration = 3ms;
    clock.Advance(10ms);
    EXPECT_EQ(Make().ReceiveOutputReport(CommandReport(CMD_GET_VERSION)).completesAt, TimePoint{13ms});
}

// After 10 reports of the read-back, a version query replaces the rest of that answer: only the
// version answer follows.
TEST_F(ProgrammerTest, ANewCommandEndsTheAnswerStillBeingSent) {
    Make();
    Send(CommandReport(CMD_READ_CONTENTS));
    TakeAll(10);
    Send(CommandReport(CMD_GET_VERSION));
    const auto events = TakeAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].report[1], CMD_GET_VERSION);
}

// Each announced count shows up in the count field, and that many blocks follow, up to the 1540
// taken. Past the real blocks come filler reports: ID 0 followed by 0xFF bytes. With 1537, for
// example, the last one taken is a single filler.
TEST_F(ProgrammerTest, AnnouncedBlockCounts) {
    for (std::uint32_t count : {0u, 20u, 1536u, 1537u, 0xFFFFFFFFu}) {
        setup.faults.announcedBlockCount = count;
        Make().SetContents(PatternContents());
        Send(CommandReport(CMD_READ_CONTENTS));
        const auto events = TakeAll(1 + 1540);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(Field32(events[0].report, 3), count);
        // Widening before adding 1 keeps 1 + 0xFFFFFFFF from wrapping to 0 in 32 bits.
        EXPECT_EQ(events.size(), std::min<std::size_t>(1 + std::uint64_t{count}, 1 + 1540)) << count;
        for (std::size_t k = 1; k < events.size(); ++k) {
            const std::size_t block = k - 1;
            const Bytes expected = block < CONTENT_BLOCK_COUNT ? DataReport(PatternContents(), block) : [] {
                Bytes filler(65, 0xFF);
                filler[0] = 0;
                return filler;
            }();
            ASSERT_EQ(events[k].report, expected) << "count " << count << " block " << block;
        }
        // Past what was taken the answer goes on, produced one report at a time.
        EXPECT_EQ(programmer->NextInputTime().has_value(), count > 1540u);
    }
}

// 65 comes first in the list, so `full` is set before any other length is compared. Shorter
// reports are a prefix of it, and longer ones add zero bytes after byte 64.
TEST_F(ProgrammerTest, InputReportsHaveTheAnnouncedLength) {
    Bytes full;
    for (std::uint16_t length : {65, 0, 8, 64, 66, 4096}) {
        setup.inputReportLength = length;
        Make();
        Send(CommandReport(CMD_GET_VERSION));
        const Bytes report = TakeAll().at(0).report;
        ASSERT_EQ(report.size(), length);
        if (length == 65) full = report;
        for (std::size_t i = 0; i < report.size(); ++i)
            ASSERT_EQ(report[i], i < full.size() ? full[i] : 0) << "length " << length << " byte " << i;
    }
}

// The third output report unplugs the programmer and is not taken. Block 0 was stored and block 1
// was not, and every send fails until Replug, after which answers resume.
TEST_F(ProgrammerTest, UnpluggedAtTheNthOutputReport) {
    setup.faults.unplugAtOutputReport = 3;
    Make();
    EXPECT_EQ(Send(CommandReport(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT)), OutputResult::Kind::Taken);
    EXPECT_EQ(Send(DataReport(PatternContents(), 0)), OutputResult::Kind::Taken);
    EXPECT_EQ(Send(DataReport(PatternContents(), 1)), OutputResult::Kind::Unplugged);
    EXPECT_TRUE(programmer->IsUnplugged());
    EXPECT_EQ(Send(CommandReport(CMD_GET_VERSION)), OutputResult::Kind::Unplugged);
    EXPECT_FALSE(programmer->NextInputTime());
    // Flash keeps what was stored: block 0, then blank.
    EXPECT_EQ(programmer->Contents()[0], PatternContents()[0]);
    EXPECT_EQ(programmer->Contents()[64], 0xFF);

    programmer->Replug();
    EXPECT_EQ(Send(CommandReport(CMD_GET_VERSION)), OutputResult::Kind::Taken);
    EXPECT_EQ(TakeAll().size(), 1u);
}

TEST_F(ProgrammerTest, UnpluggedAtATime) {
    setup.timing = emu::ProgrammerTiming{0ms, 10ms, 0ms};
    setup.faults.unplugAtTime = TimePoint{25ms};
    Make();
    EXPECT_EQ(programmer->PlannedUnplugTime(), TimePoint{25ms});
    Send(CommandReport(CMD_READ_CONTENTS));
    // TakeAll stops at 20 ms, so the clock is moved on to reach the planned unplug.
    EXPECT_EQ(TakeAll().size(), 3u) << "reports at 0, 10 and 20 ms; the one due at 30 ms never goes";
    clock.WaitUntil(25ms);
    EXPECT_EQ(Send(CommandReport(CMD_GET_VERSION)), OutputResult::Kind::Unplugged);
    // Once the unplug has happened, it is no longer planned. A later Replug does not arm it again.
    EXPECT_FALSE(programmer->PlannedUnplugTime());
    programmer->Replug();
    EXPECT_EQ(Send(CommandReport(CMD_GET_VERSION)), OutputResult::Kind::Taken) << "the planned unplug is over";
}

// With timing {1 ms latency, 1 ms interval, 0 ms write}: the version answer goes at 1 ms, the read
// is sent at 1 ms, the count answer goes at 2 ms, and block 0 would go at 3 ms. Both ways of
// silencing therefore cut off block 0. Output reports are still taken.
TEST_F(ProgrammerTest, SilentFromAnInputReportOrATime) {
    // The version query is input 1, the read's count answer input 2, block 0 input 3.
    for (bool byTime : {false, true}) {
        setup.timing = emu::ProgrammerTiming{1ms, 1ms, 0ms};
        setup.faults = {};
        if (byTime)
            setup.faults.silentFromTime = TimePoint{3ms};  // block 0 would go at 3 ms
        else
            setup.faults.silentFromInputReport = 3;
        clock = sim::SimClock{};
        Make();
        Send(CommandReport(CMD_GET_VERSION));
        EXPECT_EQ(TakeAll().size(), 1u);
        Send(CommandReport(CMD_READ_CONTENTS));
        EXPECT_EQ(TakeAll().size(), 1u) << "only the count answer";
        EXPECT_EQ(Send(DataReport(PatternContents(), 0)), OutputResult::Kind::Taken) << "still takes reports";
    }
}

// The expected times show lateBy taking the place of the usual gap before a report. With every
// report late by 1001 ms, they go at 1001, 2002 and 3003 ms. When only block 0 is late by 999 ms,
// it goes at 1 + 999 = 1000 ms, and normal 1 ms pacing resumes after it.
TEST_F(ProgrammerTest, LateAnswers) {
    setup.timing = emu::ProgrammerTiming{1ms, 1ms, 0ms};
    setup.faults.lateBy = 1001ms;
    Make();
    Send(CommandReport(CMD_READ_CONTENTS));
    std::vector<TimePoint> every;
    for (const auto& e : TakeAll(3)) every.push_back(e.time);
    EXPECT_EQ(every, (std::vector<TimePoint>{1001ms, 2002ms, 3003ms}));

    setup.faults.lateBy = 999ms;
    setup.faults.lateInputReport = 2;  // block 0 (the count answer is input 1)
    clock = sim::SimClock{};
    Make();
    Send(CommandReport(CMD_READ_CONTENTS));
    std::vector<TimePoint> one;
    for (const auto& e : TakeAll(4)) one.push_back(e.time);
    EXPECT_EQ(one, (std::vector<TimePoint>{1ms, 1000ms, 1001ms, 1002ms}));
}

// The failed event keeps its place in the sequence, with an empty report. The next event carries
// block 1.
TEST_F(ProgrammerTest, ReadErrorReplacesTheNthInputReport) {
    setup.faults.readErrorAtInputReport = 2;  // block 0
    Make().SetContents(PatternContents());
    Send(CommandReport(CMD_READ_CONTENTS));
    const auto events = TakeAll(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FALSE(events[0].readError);
    EXPECT_TRUE(events[1].readError);
    EXPECT_TRUE(events[1].report.empty());
    EXPECT_EQ(events[2].report, DataReport(PatternContents(), 1)) << "block 0 is lost, the answer goes on";
}

// Only the first byte of block 700 differs from what was written, at offset 700 * 64. The checker
// raises nothing, since the output reports themselves were correct.
TEST_F(ProgrammerTest, CorruptedStoredBlock) {
    setup.faults.corruptStoredBlock = 700;
    Make();
    const ContentsBuffer written = PatternContents();
    WriteAll(written);
    std::vector<std::size_t> differences;
    for (std::size_t i = 0; i < CONTENT_SIZE; ++i)
        if (programmer->Contents()[i] != written[i]) differences.push_back(i);
    EXPECT_EQ(differences, std::vector<std::size_t>{700 * 64});
    EXPECT_TRUE(programmer->Violations().empty());
}

// From the second output report on, nothing is taken, so no data report counts against the write:
// all of them are still due.
TEST_F(ProgrammerTest, StalledWritesAreNotTaken) {
    setup.faults.stallFromOutputReport = 2;
    Make();
    EXPECT_EQ(Send(CommandReport(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT)), OutputResult::Kind::Taken);
    EXPECT_EQ(Send(DataReport(PatternContents(), 0)), OutputResult::Kind::Stalled);
    EXPECT_EQ(Send(DataReport(PatternContents(), 0)), OutputResult::Kind::Stalled);
    EXPECT_EQ(programmer->DataReportsDue(), CONTENT_BLOCK_COUNT);
}

// The count answer is due at 1 ms and a block every 1 ms after it. By 100000 ms that makes 100000
// reports, and the next is due at 100001 ms. Counting the command, traffic saw 100001 entries: 10
// were kept and the rest only counted.
TEST_F(ProgrammerTest, DiscardSendsEverythingDueWithoutKeepingIt) {
    setup.timing = emu::ProgrammerTiming{1ms, 1ms, 0ms};
    setup.faults.announcedBlockCount = 0xFFFFFFFF;
    setup.trafficLimit = 10;
    Make();
    Send(CommandReport(CMD_READ_CONTENTS));
    EXPECT_EQ(programmer->DiscardInputUntil(TimePoint{100000ms}), 100000u);
    EXPECT_EQ(programmer->NextInputTime(), TimePoint{100001ms});
    EXPECT_EQ(programmer->Traffic().size(), 10u);
    EXPECT_EQ(programmer->TrafficNotRecorded(), 1u + 100000u - 10u);
}

// The command is recorded at its arrival, 5 ms, and the answer 2 ms later at 7 ms, with its full
// 65 bytes.
TEST_F(ProgrammerTest, TrafficRecordsEachReportWithItsTime) {
    setup.timing = emu::ProgrammerTiming{2ms, 1ms, 0ms};
    Make();
    clock.Advance(5ms);
    Send(CommandReport(CMD_GET_VERSION));
    TakeAll();
    using Kind = emu::TrafficEntry::Kind;
    const auto& t = programmer->Traffic();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, Kind::Output);
    EXPECT_EQ(t[0].time, TimePoint{5ms});
    EXPECT_EQ(t[0].bytes, CommandReport(CMD_GET_VERSION));
    EXPECT_EQ(t[1].kind, Kind::Input);
    EXPECT_EQ(t[1].time, TimePoint{7ms});
    EXPECT_EQ(t[1].bytes.size(), 65u);
}

// The checker: each kind of breach is caught, and a correct conversation raises none.
TEST_F(ProgrammerTest, CheckerCatchesEveryKindOfBreach) {
    // Returns a copy of the report with one byte replaced, leaving the original untouched.
    auto with = [](Bytes r, std::size_t at, std::uint8_t value) {
        r.at(at) = value;
        return r;
    };
    Bytes shortCommand = CommandReport(CMD_GET_VERSION);
    shortCommand.pop_back();
    Bytes longCommand = CommandReport(CMD_GET_VERSION);
    longCommand.push_back(0xAA);
    Bytes shortData = DataReport(PatternContents(), 0);
    shortData.pop_back();

    struct Case {
        const char* name;
        std::vector<Bytes> reports;  // sent after a fresh start
        const char* expected;        // part of the first violation
    };
    // Each case below fits the expected text to the first breach it causes. Command fill bytes
    // must be 0xAA from byte 8 through byte 64. Data reports are checked only after a write
    // command announces them.
    const Bytes write = CommandReport(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT);
    const Bytes block0 = DataReport(PatternContents(), 0);
    const Case cases[] = {
        {"short command", {shortCommand}, "length 64, expected 65"},
        {"long command", {longCommand}, "length 66, expected 65"},
        {"tiny report", {Bytes{0, 11}}, "length 2, expected 65"},
        {"report ID", {with(CommandReport(CMD_GET_VERSION), 0, 1)}, "report ID 0x01"},
        {"unknown code", {CommandReport(9)}, "unknown command code 0x0009"},
        {"code high byte", {CommandReport(0x010B)}, "unknown command code 0x010B"},
        {"version count", {CommandReport(CMD_GET_VERSION, 1)}, "block count 1, expected 0"},
        {"read count", {CommandReport(CMD_READ_CONTENTS, 1536)}, "block count 1536, expected 0"},
        {"write count", {CommandReport(CMD_WRITE_CONTENTS, 1535)}, "block count 1535, expected 1536"},
        {"aux", {CommandReport(CMD_READ_CONTENTS, 0, 1)}, "aux byte 0x01"},
        {"first fill byte", {with(CommandReport(CMD_GET_VERSION), 8, 0)}, "fill byte(s) not 0xAA, the first at byte 8"},
        {"last fill byte", {with(CommandReport(CMD_GET_VERSION), 64, 0)}, "the first at byte 64"},
        {"data without write", {block0}, "data report without a write command"},
        {"command while data due", {write, block0, CommandReport(CMD_READ_CONTENTS)},
         "command 8 while 1535 data reports are still due"},
        {"short data report", {write, shortData}, "data report for block 0: length 64"},
        {"data report ID", {write, with(block0, 0, 2)}, "data report for block 0: report ID 0x02"},
        {"1537th data report", [&] {
             std::vector<Bytes> r{write};
             // The write plus 1537 data reports is 1538 output reports. The last block number
             // wraps back to 0, so only the surplus report is out of place.
             for (std::size_t b = 0; b <= CONTENT_BLOCK_COUNT; ++b) r.push_back(DataReport(PatternContents(), b % 1536));
             return r;
         }(),
         "output report 1538"},
    };
    // Each case runs on a fresh programmer, and only the first violation's text is matched, so
    // earlier reports in a case must not raise any breach of their own.
    for (const Case& c : cases) {
        Make();
        for (const Bytes& r : c.reports) programmer->ReceiveOutputReport(r);
        ASSERT_FALSE(programmer->Violations().empty()) << c.name;
        EXPECT_NE(programmer->Violations().front().find(c.expected), std::string::npos)
            << c.name << ": " << programmer->Violations().front();
    }

    // The whole conversation of a run: query, read, write, read.
    Make();
    // A correct sequence of query, read, full write and read raises no violation, which shows the
    // checks above do not fire on valid traffic.
    Send(CommandReport(CMD_GET_VERSION));
    Send(CommandReport(CMD_READ_CONTENTS));
    WriteAll(PatternContents());
    Send(CommandReport(CMD_READ_CONTENTS));
    EXPECT_TRUE(programmer->Violations().empty()) << programmer->Violations().front();
}

// A write announcing the wrong count neither erases nor expects data. An unknown code gets no
// answer.
TEST_F(ProgrammerTest, RefusedCommandsAreNotCarriedOut) {
    Make();
    Send(CommandReport(CMD_WRITE_CONTENTS, 1535));
    EXPECT_EQ(programmer->Contents(), CarriedImages()) << "no erase";
    EXPECT_EQ(programmer->DataReportsDue(), 0u);
    Send(CommandReport(9));
    EXPECT_FALSE(programmer->NextInputTime());
}

}  // namespace
}  // namespace zel::testing
