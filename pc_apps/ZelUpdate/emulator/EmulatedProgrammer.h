// EmulatedProgrammer: a device model of the QUORVA Field Programmer that knows no transport.
//
// It keeps its own 98304 bytes of contents, answers the three commands of the utility, checks
// every report it is sent against the wire layout, records the traffic with its times, and fails
// on demand. A transport (the in-process EmulatedHidDevices, a uhid bridge, a demo) drives it:
//
//   - output reports (utility -> programmer): ReceiveOutputReport(report), at the clock's Now();
//   - input reports (programmer -> utility): NextInputTime() tells when the next one is due;
//     TakeInput(at) produces it (a report, or a read that ends with an error) at time `at`;
//   - unplugging: PlannedUnplugTime() tells when the programmer leaves by itself; Unplug() and
//     Replug() are the transport's (or a test's) own hands on the cable.
//
// All times are on the Clock given at construction (virtual in tests, RealClock in demos). The
// model never waits: it only computes when things are due. It is not thread-safe: one thread
// drives it.
//
// Report layout on the wire, both directions: byte 0 the report ID (0), bytes 1-64 the
// programmer's 64 bytes (see link/Reports.h), 65 bytes in all unless the setup announces other
// lengths for its input reports.
//
// How it answers (every answer is one input report, bytes not named are 0):
//   CMD_GET_VERSION 11     one report: bytes 1-2 echo the code, bytes 7-64 the firmware text
//   CMD_READ_CONTENTS 8    one report with the block count N in bytes 3-6 (little-endian), then
//                          N reports carrying blocks 0..N-1 in bytes 1-64. Blocks past the 1536
//                          it holds are filler (bytes 1-64 all 0xFF), produced one at a time
//                          as they are taken: a count of 0xFFFFFFFF costs nothing up front.
//   CMD_WRITE_CONTENTS 10  (count 1536) erases all contents to 0xFF at once, then stores each of
//                          the 1536 data reports that follow as blocks 0..1535 as it arrives, and
//                          after the last one sends one report (code echoed, 1536 in bytes 3-6).
// A new command ends whatever answer was still being sent: the rest of it is never sent.
// A write command with a count other than 1536, or an unknown code, is recorded as a violation
// and otherwise ignored (no answer, no erase).
//
// Timing of input reports: the first answer to a command is due `answerLatency` after the
// output report that asked for it (for the write, after the last data report); each further
// report of the same answer is due `inputInterval` after the previous input report. No input
// report ever follows the previous one by less than `inputInterval`. With `inputInterval` 0 the
// programmer is "instant": a transport then produces a report only when its reader has room for
// it (EmulatedHidDevices does), so nothing is lost however fast the answers are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/ContentLayout.h"
#include "emulator/Clock.h"
#include "link/ProgrammerIdentity.h"

namespace zel::emu {

// What the programmer holds when it is created.
enum class StartState {
    Blank,             // all 0xFF: every region blank
    Interrupted,       // the carried images, with the regions named in `blankRegions` all 0xFF
    Older,             // the carried images, region `changedRegion` one version below its image
    Newer,             // the carried images, region `changedRegion` one version above its image
    Same,              // exactly the carried images (zel::DecodeImageTexts)
    DifferentPayload,  // the carried images with one payload byte changed (the first byte of
                       // region `changedRegion`): same versions, different contents
};

struct ProgrammerTiming {
    // From the output report that asks for an answer to the first input report of the answer.
    Duration answerLatency = std::chrono::milliseconds{1};
    // Between two input reports; 0 makes the programmer instant (see above).
    Duration inputInterval = std::chrono::milliseconds{1};
    // How long one output report takes until its write completes (a full-speed interrupt
    // endpoint takes one per millisecond); 0 completes writes at once.
    Duration writeDuration = std::chrono::milliseconds{1};

    // Latency 0, no pacing, writes complete at once: the programmer is exactly as fast as the
    // utility that drives it.
    static ProgrammerTiming Instant() { return ProgrammerTiming{Duration{0}, Duration{0}, Duration{0}}; }
};

// Failures on demand. Output and input reports are counted from 1 over the programmer's life
// (a replug does not restart the counts): the utility's version query is output 1 and input 1,
// the read command that follows is output 2, its count answer input 2, block 0 input 3, ...
// Every field left empty means: this failure does not happen.
struct ProgrammerFaults {
    // Unplugged when the n-th output report arrives: that write fails, and the programmer is gone.
    std::optional<std::uint64_t> unplugAtOutputReport;
    // Unplugged at this time on the clock. Input reports due at or after it are never sent.
    std::optional<TimePoint> unplugAtTime;

    // Silent from the n-th input report on, or for everything due at or after a time: the
    // programmer still takes every output report (writes succeed) but sends nothing more.
    std::optional<std::uint64_t> silentFromInputReport;
    std::optional<TimePoint> silentFromTime;

    // Late answers: the input report concerned is due `lateBy` after the output report that asked
    // for it (first report of an answer) or after the previous input report (further reports),
    // instead of after the latency or the interval. With `lateInputReport` empty every input
    // report is late; otherwise only that one. `lateBy` 0 turns this off.
    Duration lateBy{0};
    std::optional<std::uint64_t> lateInputReport;

    // Instead of the n-th input report the reader's read ends with an error (the report's content
    // is lost; the answer goes on with the report after it).
    std::optional<std::uint64_t> readErrorAtInputReport;

    // Block b of a write is stored with its first byte changed (XOR 0x01).
    std::optional<std::uint32_t> corruptStoredBlock;

    // The block count announced in the answer to the read command (default: 1536). The
    // programmer then sends that many block reports: its own blocks first, filler past 1536.
    // With `announcedBlockCountFromOutputReport` set, only read commands from that output report
    // on announce it (say, the verification after an update); earlier ones announce 1536.
    std::optional<std::uint32_t> announcedBlockCount;
    std::optional<std::uint64_t> announcedBlockCountFromOutputReport;

    // The n-th input report is sent cut to `cutInputLength` bytes (report ID included).
    std::optional<std::uint64_t> cutInputReport;
    std::size_t cutInputLength = 1;

    // Answers the utility is not meant to look at: every input report carries this report ID in
    // byte 0, and the version, count and write answers echo another command code in bytes 1-2.
    std::optional<std::uint8_t> foreignReportId;
    bool wrongEcho = false;

    // From the n-th output report on, writes never complete (the report is not taken). What
    // bounds such a write is the transport's business (EmulatedHidDevices: 1000 ms).
    std::optional<std::uint64_t> stallFromOutputReport;

    // The write is stored but never acknowledged: no report follows the last data report.
    bool withholdWriteAnswer = false;
};

struct ProgrammerSetup {
    // Identity and the report lengths its capabilities announce (report-ID byte included).
    // Input reports have exactly `inputReportLength` bytes: the 65-byte report cut or padded
    // with zeros. Output reports are checked against the programmer's 65 bytes, whatever is
    // announced here.
    std::uint16_t vendorId = PROGRAMMER_VENDOR_ID;
    std::uint16_t productId = PROGRAMMER_PRODUCT_ID;
    std::uint16_t inputReportLength = 65;
    std::uint16_t outputReportLength = 65;

    // The firmware version text as raw bytes, written from byte 7 of the version answer: at most
    // 58 bytes are taken, bytes after the text are 0. It may hold zero bytes; 58 bytes without a
    // zero leave the answer with no terminator.
    std::string firmwareText = "FP V2.31 Jun 18, 2019";

    // Contents at creation; SetContents() replaces them with anything.
    StartState start = StartState::Same;
    std::array<bool, CONTENT_REGION_COUNT> blankRegions{false, false, true};  // Interrupted
    std::size_t changedRegion = 0;  // Older, Newer, DifferentPayload

    ProgrammerTiming timing;
    ProgrammerFaults faults;

    // Traffic entries kept (the first ones); the rest are only counted.
    std::size_t trafficLimit = 100000;
};

// The contents a programmer with this setup starts with.
ContentsBuffer MakeStartContents(const ProgrammerSetup& setup);

// One report on the wire, as the programmer saw or sent it.
struct TrafficEntry {
    enum class Kind {
        Output,     // utility -> programmer, taken by the programmer
        Input,      // programmer -> utility
        ReadError,  // the read that takes this input event ends with an error
    };
    Kind kind = Kind::Output;
    TimePoint time{0};
    std::vector<std::uint8_t> bytes;  // empty for ReadError
};

// What became of one output report.
struct OutputResult {
    enum class Kind {
        Taken,      // the programmer has it; the write completes at `completesAt`
        Unplugged,  // the programmer is gone (or left as this report arrived): the write fails
        Stalled,    // the write never completes
    };
    Kind kind = Kind::Taken;
    TimePoint completesAt{0};
};

// One input event produced by TakeInput.
struct InputEvent {
    bool readError = false;            // true: the read that takes it ends with an error
    std::vector<std::uint8_t> report;  // inputReportLength bytes (empty for a read error)
    TimePoint time{0};                 // when it was sent
};

class EmulatedProgrammer {
public:
    // `clock` must outlive the calls made on this object.
    explicit EmulatedProgrammer(Clock& clock, ProgrammerSetup setup = {});

    const ProgrammerSetup& Setup() const { return m_setup; }
    // True when the programmer is instant: input reports are only produced when the reader has
    // room for them (inputInterval 0).
    bool IsInstant() const { return m_setup.timing.inputInterval == Duration{0}; }

    // ---- Transport side ---------------------------------------------------------------------

    // An output report arrives now (clock's Now()). The programmer checks it, records it, and
    // acts on it. A planned unplug that is due by now happens first.
    OutputResult ReceiveOutputReport(std::span<const std::uint8_t> report);

    // When the next input event is due; empty when nothing will come unless an output report
    // arrives (nothing pending, silent, or unplugged before it).
    std::optional<TimePoint> NextInputTime() const;
    // Produces the next input event at `at` (at least NextInputTime(); a transport that had no
    // room before passes the later time at which it took the event). Precondition:
    // NextInputTime() is not empty.
    InputEvent TakeInput(TimePoint at);
    // Sends, unseen, every input event due at or before `until` (a transport without a reader
    // that has room loses them). Returns how many. Cheap: nothing is built that is not recorded.
    std::uint64_t DiscardInputUntil(TimePoint until);

    // When a planned unplug (ProgrammerFaults::unplugAtTime) will happen; empty when none is
    // pending. The transport calls Unplug() at that time.
    std::optional<TimePoint> PlannedUnplugTime() const;
    // The cable is pulled: pending answers are lost, the contents stay. Idempotent.
    void Unplug();
    // The cable is plugged in again (contents as they were; no answer pending; the planned
    // unplug faults that already happened do not happen again).
    void Replug();
    bool IsUnplugged() const { return m_unplugged; }

    // ---- Test side --------------------------------------------------------------------------

    const ContentsBuffer& Contents() const { return m_contents; }
    void SetContents(const ContentsBuffer& contents) { m_contents = contents; }

    // Every breach of the wire layout or order by the utility, as readable text, in order.
    const std::vector<std::string>& Violations() const { return m_violations; }
    // Every report in and out with its time, up to setup.trafficLimit entries.
    const std::vector<TrafficEntry>& Traffic() const { return m_traffic; }
    std::uint64_t TrafficNotRecorded() const { return m_trafficNotRecorded; }

    std::uint64_t InputEventsSent() const { return m_inputCount; }        // reports and read errors
    // Data reports still due after a write command (0 when no write is under way).
    std::uint32_t DataReportsDue() const;

private:
    enum class Answer { None, Version, Contents, WriteDone };

    void Violation(const std::string& text);
    void Record(TrafficEntry::Kind kind, TimePoint time, std::span<const std::uint8_t> bytes);
    void ActOnCommand(std::span<const std::uint8_t> report, TimePoint now);
    void TakeDataReport(std::span<const std::uint8_t> report, TimePoint now);
    void StartAnswer(Answer answer, std::uint64_t reports, TimePoint trigger);
    std::optional<TimePoint> DueTime() const;
    void BuildInputReport(std::vector<std::uint8_t>& report) const;
    InputEvent Produce(TimePoint at, bool build);

    Clock& m_clock;
    ProgrammerSetup m_setup;
    ContentsBuffer m_contents{};

    bool m_unplugged = false;
    bool m_timedUnplugDone = false;

    // The write under way: next block expected, or none.
    bool m_writing = false;
    std::uint32_t m_nextDataBlock = 0;

    // The answer being sent.
    Answer m_answer = Answer::None;
    std::uint64_t m_answerReports = 0;   // reports in the whole answer
    std::uint64_t m_answerPosition = 0;  // reports of it already sent
    std::uint32_t m_announcedCount = 0;
    TimePoint m_answerTrigger{0};

    std::optional<TimePoint> m_lastInputTime;
    std::uint64_t m_outputCount = 0;
    std::uint64_t m_inputCount = 0;

    std::vector<std::string> m_violations;
    std::vector<TrafficEntry> m_traffic;
    std::uint64_t m_trafficNotRecorded = 0;
};

}  // namespace zel::emu
