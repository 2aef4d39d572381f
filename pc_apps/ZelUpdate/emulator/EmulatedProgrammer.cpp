/*
 * Models the programmer device for tests and demos. ReceiveOutputReport classifies each output
 * report as a command or, while a write is under way, as a data block, and records breaches as
 * violation texts. Answers live as state: kind, report count, position and trigger time. DueTime
 * turns that state into the next due time, and TakeInput or DiscardInputUntil advance it through
 * Produce. Each input report is built only when produced, so filler blocks cost nothing until
 * taken. Fault settings are checked against output and input counts that run from 1, and Unplug
 * drops any answer or write.
 */
#include "emulator/EmulatedProgrammer.h"

#include <algorithm>
#include <cstdio>

#include "content/Contents.h"
#include "link/Reports.h"

namespace zel::emu {

namespace {

constexpr std::size_t WIRE_REPORT_LENGTH = REPORT_BUFFER_SIZE;  // report ID + 64 bytes
// Room from the text offset to the report's end; longer firmware texts are cut to it.
constexpr std::size_t TEXT_BYTES = WIRE_REPORT_LENGTH - REPORT_TEXT_OFFSET;
constexpr std::uint8_t FILLER_BYTE = 0xFF;
constexpr std::uint8_t CORRUPTION_MASK = 0x01;

// Little-endian; the caller must ensure the report reaches at + 1.
std::uint16_t Field16(std::span<const std::uint8_t> r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

std::uint32_t Field32(std::span<const std::uint8_t> r, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{r[at + i]} << (8 * i);
    return value;
}

void PutField16(std::array<std::uint8_t, WIRE_REPORT_LENGTH>& r, std::size_t at, std::uint16_t value) {
    r[at] = static_cast<std::uint8_t>(value);
    r[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutField32(std::array<std::uint8_t, WIRE_REPORT_LENGTH>& r, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The block count a command must carry; empty for a code the programmer does not know.
std::optional<std::uint32_t> ExpectedCount(std::uint16_t code) {
    switch (code) {
    case CMD_GET_VERSION:
    case CMD_READ_CONTENTS:
        return 0;
    case CMD_WRITE_CONTENTS:
        return CONTENT_BLOCK_COUNT;
    default:
        return std::nullopt;
    }
}

// A report with every mark of a correct command report. While data reports are due, only such
// a report is taken for a command: a block could start with any bytes, but hardly with a whole
// command layout including 57 fill bytes.
bool IsWellFormedCommand(std::span<const std::uint8_t> r) {
    // Checks length first, so the field reads below stay inside the report.
    if (r.size() != WIRE_REPORT_LENGTH || r[REPORT_ID_OFFSET] != 0 || r[REPORT_AUX_OFFSET] != 0) return false;
    const std::optional<std::uint32_t> count = ExpectedCount(Field16(r, REPORT_CODE_OFFSET));
    if (!count || Field32(r, REPORT_COUNT_OFFSET) != *count) return false;
    return std::all_of(r.begin() + REPORT_FILL_OFFSET, r.end(), [](std::uint8_t b) { return b == REPORT_FILL_BYTE; });
}

// Zero-pads to `digits`: Hex(0x5A, 4) gives "0x005A".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Splits the comparison value into a high and a low byte, each XORed with the region's key byte.
// Value 0x0102 with key 0x10 stores 0x11 and 0x12.
void SetVersion(ContentsBuffer& contents, std::size_t region, unsigned comparisonValue) {
    const std::size_t base = region * CONTENT_REGION_SIZE;
    const std::uint8_t key = contents[base + REGION_VERSION_KEY];
    contents[base + REGION_VERSION_MAJOR] = static_cast<std::uint8_t>((comparisonValue >> 8) ^ key);
    contents[base + REGION_VERSION_MINOR] = static_cast<std::uint8_t>((comparisonValue & 0xFF) ^ key);
}

}  // namespace

ContentsBuffer MakeStartContents(const ProgrammerSetup& setup) {
    ContentsBuffer contents;
    // Blank returns before the images are decoded, so blankRegions and changedRegion play no part.
    if (setup.start == StartState::Blank) {
        contents.fill(REGION_BLANK_MARKER);
        return contents;
    }
    DecodeImageTexts(contents);
    // An out-of-range changedRegion is clamped to the last region, not indexed past the buffer.
    const std::size_t region = std::min(setup.changedRegion, CONTENT_REGION_COUNT - 1);
    // Read before any change, from the decoded image, for Older and Newer.
    const unsigned version = RegionVersion(contents, region).ComparisonValue();
    switch (setup.start) {
    case StartState::Interrupted:
        for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r)
            if (setup.blankRegions[r])
                std::fill_n(contents.begin() + r * CONTENT_REGION_SIZE, CONTENT_REGION_SIZE, REGION_BLANK_MARKER);
        break;
    case StartState::Older:
        // At the range ends, Older (version 0) and Newer (0xFFFF) leave the contents as the
        // images.
        if (version > 0) SetVersion(contents, region, version - 1);
        break;
    case StartState::Newer:
        if (version < 0xFFFF) SetVersion(contents, region, version + 1);
        break;
    case StartState::DifferentPayload:
        contents[region * CONTENT_REGION_SIZE] ^= CORRUPTION_MASK;
        break;
    case StartState::Blank:
    case StartState::Same:
        break;
    }
    return contents;
}

// m_contents reads m_setup, which is declared before it and so already holds the moved-in setup.
EmulatedProgrammer::EmulatedProgrammer(Clock& clock, ProgrammerSetup setup)
    : m_clock(clock), m_setup(std::move(setup)), m_contents(MakeStartContents(m_setup)) {}

// Three blocks into a write this gives CONTENT_BLOCK_COUNT - 3.
std::uint32_t EmulatedProgrammer::DataReportsDue() const {
    return m_writing ? CONTENT_BLOCK_COUNT - m_nextDataBlock : 0;
}

// The number is that of the report being handled, since ReceiveOutputReport counts it before
// acting; 2500 us reads as "2.500 ms".
void EmulatedProgrammer::Violation(const std::string& text) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "output report %llu at %.3f ms: ",
                  static_cast<unsigned long long>(m_outputCount), m_clock.Now().count() / 1000.0);
    m_violations.push_back(prefix + text);
}

void EmulatedProgrammer::Record(TrafficEntry::Kind kind, TimePoint time, std::span<const std::uint8_t> bytes) {
    // Keeps the first entries only; once the limit is reached, later ones are just counted.
    if (m_traffic.size() >= m_setup.trafficLimit) {
        ++m_trafficNotRecorded;
        return;
    }
    m_traffic.push_back(TrafficEntry{kind, time, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

OutputResult EmulatedProgrammer::ReceiveOutputReport(std::span<const std::uint8_t> report) {
    const TimePoint now = m_clock.Now();
    // A timed unplug that is due happens even if the transport has not yet called Unplug.
    if (!m_unplugged && PlannedUnplugTime() && now >= *PlannedUnplugTime()) Unplug();
    if (m_unplugged) return OutputResult{OutputResult::Kind::Unplugged, now};

    // Counted before the fault checks, so an unplugging or stalling report uses up a number but is
    // never recorded.
    const std::uint64_t number = ++m_outputCount;
    const ProgrammerFaults& faults = m_setup.faults;
    if (faults.unplugAtOutputReport == number) {
        Unplug();
        return OutputResult{OutputResult::Kind::Unplugged, now};
    }
    if (faults.stallFromOutputReport && number >= *faults.stallFromOutputReport)
        return OutputResult{OutputResult::Kind::Stalled, now};

    Record(TrafficEntry::Kind::Output, now, report);
    // During a write, anything not shaped exactly like a command is stored as the next block. A
    // full command ends the write, with a violation, and is then carried out.
    if (m_writing && !IsWellFormedCommand(report)) {
        TakeDataReport(report, now);
    } else {
        if (m_writing) {
            Violation("command " + std::to_string(Field16(report, REPORT_CODE_OFFSET)) + " while " +
                      std::to_string(DataReportsDue()) + " data reports are still due");
            m_writing = false;
        }
        ActOnCommand(report, now);
    }
    // Every taken report completes after writeDuration, including ones with violations.
    return OutputResult{OutputResult::Kind::Taken, now + m_setup.timing.writeDuration};
}

void EmulatedProgrammer::ActOnCommand(std::span<const std::uint8_t> r, TimePoint now) {
    if (r.size() != WIRE_REPORT_LENGTH)
        Violation("length " + std::to_string(r.size()) + ", expected " + std::to_string(WIRE_REPORT_LENGTH));
    // Shorter reports stop here; longer but short ones go on to the checks, with the fill scan
    // bounded by fillEnd.
    if (r.size() < REPORT_AUX_OFFSET + 1) {
        Violation("too short for a command report; ignored");
        return;
    }
    if (r[REPORT_ID_OFFSET] != 0) Violation("report ID " + Hex(r[REPORT_ID_OFFSET], 2) + ", expected 0x00");

    const std::uint16_t code = Field16(r, REPORT_CODE_OFFSET);
    const std::optional<std::uint32_t> expectedCount = ExpectedCount(code);
    if (!expectedCount) {
        // A data report that came without a write command lands here too.
        Violation("unknown command code " + Hex(code, 4) + " (a data report without a write command?); ignored");
        return;
    }
    const std::uint32_t count = Field32(r, REPORT_COUNT_OFFSET);
    if (count != *expectedCount)
        Violation("command " + std::to_string(code) + " with block count " + std::to_string(count) + ", expected " +
                  std::to_string(*expectedCount));
    if (r[REPORT_AUX_OFFSET] != 0) Violation("aux byte " + Hex(r[REPORT_AUX_OFFSET], 2) + ", expected 0x00");
    const std::size_t fillEnd = std::min(r.size(), WIRE_REPORT_LENGTH);
    std::size_t badFill = 0;
    std::size_t firstBad = 0;
    for (std::size_t i = REPORT_FILL_OFFSET; i < fillEnd; ++i) {
        if (r[i] == REPORT_FILL_BYTE) continue;
        // Counts every wrong fill byte but reports only the position of the first.
        if (badFill++ == 0) firstBad = i;
    }
    if (badFill > 0)
        Violation(std::to_string(badFill) + " fill byte(s) not 0xAA, the first at byte " + std::to_string(firstBad) +
                  " (" + Hex(r[firstBad], 2) + ")");

    switch (code) {
    case CMD_GET_VERSION:
        StartAnswer(Answer::Version, 1, now);
        break;
    case CMD_READ_CONTENTS:
        m_announcedCount = CONTENT_BLOCK_COUNT;
        // With no start report set, value_or(0) makes the fault apply to every read command.
        if (m_setup.faults.announcedBlockCount &&
            m_outputCount >= m_setup.faults.announcedBlockCountFromOutputReport.value_or(0))
            m_announcedCount = *m_setup.faults.announcedBlockCount;
        // One report for the count plus one per block, in 64 bits so a count of 0xFFFFFFFF does
        // not wrap.
        StartAnswer(Answer::Contents, std::uint64_t{m_announcedCount} + 1, now);
        break;
    case CMD_WRITE_CONTENTS:
        // Cancels any answer still being sent, even when the write is then refused.
        StartAnswer(Answer::None, 0, now);
        if (count != CONTENT_BLOCK_COUNT) break;  // recorded above; the programmer refuses it
        // Flash: the whole contents are erased before the first block is stored.
        m_contents.fill(REGION_BLANK_MARKER);
        m_writing = true;
        m_nextDataBlock = 0;
        break;
    default:
        break;
    }
}

void EmulatedProgrammer::TakeDataReport(std::span<const std::uint8_t> r, TimePoint now) {
    // Stays below CONTENT_BLOCK_COUNT, because m_writing ends when the last block arrives.
    const std::uint32_t block = m_nextDataBlock;
    if (r.size() != WIRE_REPORT_LENGTH)
        Violation("data report for block " + std::to_string(block) + ": length " + std::to_string(r.size()) +
                  ", expected " + std::to_string(WIRE_REPORT_LENGTH));
    if (!r.empty() && r[REPORT_ID_OFFSET] != 0)
        Violation("data report for block " + std::to_string(block) + ": report ID " + Hex(r[REPORT_ID_OFFSET], 2) +
                  ", expected 0x00");

    const std::size_t bytes = std::min(r.size(), WIRE_REPORT_LENGTH);
    auto* stored = m_contents.data() + std::size_t{block} * CONTENT_BLOCK_SIZE;
    // A short report stores fewer bytes, and the rest of the block keeps 0xFF from the erase.
    if (bytes > REPORT_BLOCK_OFFSET) std::copy(r.begin() + REPORT_BLOCK_OFFSET, r.begin() + bytes, stored);
    // Applied after storing, so the change is what a later read returns.
    if (m_setup.faults.corruptStoredBlock == block) stored[0] ^= CORRUPTION_MASK;

    if (++m_nextDataBlock == CONTENT_BLOCK_COUNT) {
        m_writing = false;
        // `now` is the last data report's time, so answerLatency counts from it.
        if (!m_setup.faults.withholdWriteAnswer) StartAnswer(Answer::WriteDone, 1, now);
    }
}

void EmulatedProgrammer::StartAnswer(Answer answer, std::uint64_t reports, TimePoint trigger) {
    // A count of 0 means no answer, which DueTime treats as nothing due.
    m_answer = reports > 0 ? answer : Answer::None;
    m_answerReports = reports;
    m_answerPosition = 0;
    m_answerTrigger = trigger;
}

std::optional<TimePoint> EmulatedProgrammer::DueTime() const {
    if (m_unplugged || m_answer == Answer::None || m_answerPosition >= m_answerReports) return std::nullopt;
    const ProgrammerFaults& faults = m_setup.faults;
    const ProgrammerTiming& timing = m_setup.timing;
    const std::uint64_t number = m_inputCount + 1;
    // Compared with the number the next input event will get.
    if (faults.silentFromInputReport && number >= *faults.silentFromInputReport) return std::nullopt;

    const bool first = m_answerPosition == 0;
    // An empty lateInputReport makes every input late, as long as lateBy is above 0.
    const bool late = faults.lateBy > Duration{0} && (!faults.lateInputReport || *faults.lateInputReport == number);
    const Duration gap = late ? faults.lateBy : first ? timing.answerLatency : timing.inputInterval;
    TimePoint due = (first || !m_lastInputTime ? m_answerTrigger : *m_lastInputTime) + gap;
    // Keeps inputInterval even across answers. With latency 1 ms, interval 1 ms, trigger 10 ms and
    // the last input at 9.5 ms, due is max(11, 10.5) = 11 ms.
    if (m_lastInputTime) due = std::max(due, *m_lastInputTime + timing.inputInterval);

    if (faults.silentFromTime && due >= *faults.silentFromTime) return std::nullopt;
    // Anything due at or after a planned unplug is never sent.
    if (const std::optional<TimePoint> unplug = PlannedUnplugTime(); unplug && due >= *unplug) return std::nullopt;
    return due;
}

std::optional<TimePoint> EmulatedProgrammer::NextInputTime() const { return DueTime(); }

void EmulatedProgrammer::BuildInputReport(std::vector<std::uint8_t>& report) const {
    std::array<std::uint8_t, WIRE_REPORT_LENGTH> wire{};
    switch (m_answer) {
    case Answer::Version: {
        PutField16(wire, REPORT_CODE_OFFSET, CMD_GET_VERSION);
        const std::size_t n = std::min(m_setup.firmwareText.size(), TEXT_BYTES);
        std::copy_n(m_setup.firmwareText.begin(), n, wire.begin() + REPORT_TEXT_OFFSET);
        break;
    }
    case Answer::Contents:
        if (m_answerPosition == 0) {
            PutField16(wire, REPORT_CODE_OFFSET, CMD_READ_CONTENTS);
            PutField32(wire, REPORT_COUNT_OFFSET, m_announcedCount);
        } else if (const std::uint64_t block = m_answerPosition - 1; block < CONTENT_BLOCK_COUNT) {
            std::copy_n(m_contents.begin() + block * CONTENT_BLOCK_SIZE, CONTENT_BLOCK_SIZE,
                        wire.begin() + REPORT_BLOCK_OFFSET);
        } else {
            // Positions past the stored blocks are built as filler, one per report, when taken.
            std::fill(wire.begin() + REPORT_BLOCK_OFFSET, wire.end(), FILLER_BYTE);
        }
        break;
    case Answer::WriteDone:
        PutField16(wire, REPORT_CODE_OFFSET, CMD_WRITE_CONTENTS);
        PutField32(wire, REPORT_COUNT_OFFSET, CONTENT_BLOCK_COUNT);
        break;
    case Answer::None:
        break;
    }
    // Only reports that carry a code are changed: version, write-done, and the count report of a
    // read; block reports are left as they are.
    if (m_setup.faults.wrongEcho && m_answer != Answer::None && (m_answer != Answer::Contents || m_answerPosition == 0))
        PutField16(wire, REPORT_CODE_OFFSET, 0x5A5A);
    if (m_setup.faults.foreignReportId) wire[REPORT_ID_OFFSET] = *m_setup.faults.foreignReportId;
    report.assign(m_setup.inputReportLength, 0);
    std::copy_n(wire.begin(), std::min(report.size(), wire.size()), report.begin());
    // m_inputCount was already raised by Produce, so this compares with the current input's
    // number.
    if (m_setup.faults.cutInputReport == m_inputCount) report.resize(std::min(report.size(), m_setup.faults.cutInputLength));
}

InputEvent EmulatedProgrammer::Produce(TimePoint at, bool build) {
    InputEvent event;
    event.time = at;
    const std::uint64_t number = ++m_inputCount;
    if (m_setup.faults.readErrorAtInputReport == number) {
        event.readError = true;
        Record(TrafficEntry::Kind::ReadError, at, {});
    } else if (build || m_traffic.size() < m_setup.trafficLimit) {
        BuildInputReport(event.report);
        Record(TrafficEntry::Kind::Input, at, event.report);
    } else {
        ++m_trafficNotRecorded;
    }
    m_lastInputTime = at;
    // A read error also uses up a position, so that report's content is lost and the answer goes
    // on.
    if (++m_answerPosition >= m_answerReports) m_answer = Answer::None;
    return event;
}

InputEvent EmulatedProgrammer::TakeInput(TimePoint at) {
    const std::optional<TimePoint> due = DueTime();
    // The time is raised to the due time, never produced before it.
    if (due && at < *due) at = *due;
    return Produce(at, true);
}

std::uint64_t EmulatedProgrammer::DiscardInputUntil(TimePoint until) {
    std::uint64_t sent = 0;
    // DueTime is asked again after each event, as each one moves the position and the last input
    // time. With reports due at 1, 2 and 3 ms and `until` 2.5 ms, two are sent.
    for (std::optional<TimePoint> due = DueTime(); due && *due <= until; due = DueTime()) {
        Produce(*due, false);
        ++sent;
    }
    return sent;
}

std::optional<TimePoint> EmulatedProgrammer::PlannedUnplugTime() const {
    // Once the timed unplug has happened, a replug does not bring it back.
    if (m_unplugged || m_timedUnplugDone) return std::nullopt;
    return m_setup.faults.unplugAtTime;
}

void EmulatedProgrammer::Unplug() {
    // An earlier manual Unplug leaves the timed one still pending after Replug.
    if (m_setup.faults.unplugAtTime && m_clock.Now() >= *m_setup.faults.unplugAtTime) m_timedUnplugDone = true;
    m_unplugged = true;
    m_writing = false;
    StartAnswer(Answer::None, 0, m_clock.Now());
}

// Contents, counts and the timed-unplug flag are kept; Unplug already cleared the answer and the
// write.
void EmulatedProgrammer::Replug() { m_unplugged = false; }

}  // namespace zel::emu
