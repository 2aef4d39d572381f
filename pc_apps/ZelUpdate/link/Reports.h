// The programmer's report protocol and the two report buffers.
//
// Both buffers hold one report as the device interface lays it out: byte 0 the report ID (0 for
// the programmer), bytes 1 to 64 the programmer's 64 bytes. Multi-byte fields are little-endian
// and start at odd offsets: packed byte layouts, never aligned records.
//
//   command report   0 report ID | 1-2 code | 3-6 block count | 7 aux | 8-64 fill 0xAA
//   data report      0 report ID | 1-64 one block of contents
//   count answer     3-6 block count     version answer   7-64 text up to the first zero byte
#pragma once

#include <array>
#include <cstdint>

namespace zel {

inline constexpr std::uint32_t READ_TIMEOUT_MS = 1000;
inline constexpr std::uint8_t REPORT_FILL_BYTE = 0xAA;
inline constexpr std::size_t REPORT_BUFFER_SIZE = 65;

inline constexpr std::uint16_t CMD_READ_CONTENTS = 8;
inline constexpr std::uint16_t CMD_WRITE_CONTENTS = 10;
inline constexpr std::uint16_t CMD_GET_VERSION = 11;

// Offsets of the fields.
inline constexpr std::size_t REPORT_ID_OFFSET = 0;
inline constexpr std::size_t REPORT_CODE_OFFSET = 1;
inline constexpr std::size_t REPORT_COUNT_OFFSET = 3;
inline constexpr std::size_t REPORT_AUX_OFFSET = 7;
inline constexpr std::size_t REPORT_FILL_OFFSET = 8;
inline constexpr std::size_t REPORT_BLOCK_OFFSET = 1;
inline constexpr std::size_t REPORT_TEXT_OFFSET = 7;

using ReportBuffer = std::array<std::uint8_t, REPORT_BUFFER_SIZE>;

extern ReportBuffer OutputReport;
extern ReportBuffer InputReport;

// Builds a command report in OutputReport: report ID 0, the low 16 bits of `code`, `count`,
// the low 8 bits of `aux`, then the fill.
void BuildCommandReport(std::int32_t code, std::uint32_t count, std::int32_t aux);

// Little-endian 32-bit field of a report.
std::uint32_t ReportField32(const ReportBuffer& report, std::size_t offset);

// Writes the first outputReportLength bytes of OutputReport on the write channel. A failed
// write closes both channels and clears linkUp.
void SendReport();

// Reads one input report into InputReport, waiting at most READ_TIMEOUT_MS. No answer in time
// abandons the read, closes both channels and clears linkUp.
//
// True when a whole report of REPORT_BUFFER_SIZE bytes arrived by this very call. Otherwise
// (nothing arrived, the read ended with an error, the report was shorter) InputReport may hold
// bytes of an earlier report in part or in whole: callers that take it anyway must not count
// it as an answer they can vouch for.
bool ReceiveReport();

}  // namespace zel
