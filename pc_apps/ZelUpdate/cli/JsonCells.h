// The three version cells (charger, display, programmer) as one JSON object, the way the JSON
// output and the history write them and the command reads them back from its workers.
#pragma once

#include <array>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "cli/DeviceRun.h"

namespace zel::cli {

inline constexpr std::array<const char*, 3> kCellNames = {"charger", "display", "programmer"};

inline nlohmann::ordered_json CellsJson(const VersionCells& cells) {
    nlohmann::ordered_json object;
    for (std::size_t i = 0; i < cells.size(); ++i) object[kCellNames[i]] = cells[i];
    return object;
}

}  // namespace zel::cli
