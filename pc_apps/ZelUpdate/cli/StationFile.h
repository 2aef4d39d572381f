// A station file (--config FILE): a station's layout and settings kept with the machine, in
// TOML. Its keys are the long options of the command line, without their dashes:
//
//   update = true
//   yes = true
//   jobs = 4
//   station-name = "line-2"
//   serve = "0.0.0.0:8080"
//   metrics-file = "/var/lib/prometheus/node-exporter/zelupdate.prom"
//   history = "/var/lib/zelupdate/history.jsonl"      # or no-history = true
//   serial-prefix = "QFP-"
//   port = ["usb-0000:00:14.0-1.1"]                    # or one text
//   [bays]                                             # or bays = [{name = "A1", port = "..."}]
//   A1 = "usb-0000:00:14.0-1.1"
//
// The command line wins over the file. watch takes every key; status and update its bays,
// station name and history; list its bays; the rest of it is the station's and left aside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "station/StationEvents.h"

namespace zel::cli {

// What a station file sets; none: the key is not in it.
struct StationFile {
    std::optional<bool> update, yes, noHistory;
    std::optional<unsigned> jobs;
    std::optional<std::vector<std::string>> ports;
    std::optional<std::string> serialPrefix, history, stationName, serve, metricsFile;
    std::optional<std::vector<station::Bay>> bays;  // in the order the file gives them
};

// The settings of the station file `text`, read from `name`; none with `error` saying what is
// wrong, where: "station.toml:3: unknown key \"bogus\"".
std::optional<StationFile> ParseStationFile(std::string_view text, const std::string& name, std::string& error);

// Reads the file options.config names (if any) and adds what it sets that the command takes and
// its command line does not give. False with `error` when the file cannot be read or is wrong.
bool ApplyStationFile(CliOptions& options, std::string& error);
// The same with the file's settings at hand.
void ApplyStationFile(const StationFile& file, CliOptions& options);

}  // namespace zel::cli
