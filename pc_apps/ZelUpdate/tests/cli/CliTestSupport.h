// What the command-line tests on virtual time share: programmers' setups, the images they are
// updated to, and the JSON output read back.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "platform/HistoryStore.h"

namespace zel::cli_tests {

inline emu::ProgrammerSetup Holding(emu::StartState start, emu::ProgrammerFaults faults = {}) {
    emu::ProgrammerSetup setup;
    setup.start = start;
    setup.faults = faults;
    return setup;
}

// The images the utility carries: what an updated programmer holds.
inline ContentsBuffer CarriedImages() {
    ContentsBuffer images{};
    DecodeImageTexts(images);
    return images;
}

// One JSON value per line of `text`.
inline std::vector<nlohmann::json> JsonLinesOf(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// A history kept in `lines`, which outlive it.
class HistoryLines final : public platform::HistoryStore {
public:
    explicit HistoryLines(std::vector<std::string>& lines) : m_lines(lines) {}
    bool Append(std::string_view line, std::string&) override {
        m_lines.emplace_back(line);
        return true;
    }
    bool ForEachLine(const LineVisitor& visit, std::string&) override {
        for (const std::string& line : m_lines) visit(line);
        return true;
    }

private:
    std::vector<std::string>& m_lines;
};

}  // namespace zel::cli_tests
