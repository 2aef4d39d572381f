// The history's line format on its own: the time, a line written and read back, and the lines
// a reader must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/History.h"

namespace zel::cli {
namespace {

using namespace std::chrono;

TEST(History, TimeIsUtcInIsoFormWithMilliseconds) {
    const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{2026y / December / 17} + 11h + 5min + 3s + 7ms + 999us, "2026-12-17T11:05:03.007Z"},  // cut, not rounded
        {sys_days{2100y / March / 1} + 0h, "2100-03-01T00:00:00.000Z"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(IsoUtc(time), text);
}

HistoryEntry SampleEntry() {
    HistoryEntry entry;
    entry.time = "2026-12-17T11:05:03.007Z";
    entry.id = "QFP-\"1\"\n\x01";  // quotes, a newline and a control: still one line
    entry.serialNumber = entry.id;
    entry.portPath = "usb-0000:00:14.0-1";
    entry.node = "/dev/hidraw3";
    entry.firmware = "FP V2.31 Jun 18, 2019";
    entry.before = {"V1.01", "V2.00", "N/A"};
    entry.after = {"V1.02", "V2.01", "V3.00"};
    entry.outcome = "updated";
    entry.exitCode = 0;
    entry.durationMs = 84213;
    return entry;
}

TEST(History, ALineIsOneLineAndReadsBackAsWritten) {
    const HistoryEntry entry = SampleEntry();
    const std::string line = HistoryLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(line.starts_with("{\"time\":\"2026-12-17T11:05:03.007Z\",\"id\":")) << line;
    const std::optional<HistoryEntry> back = ParseHistoryLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->time, entry.time);
    EXPECT_EQ(back->id, entry.id);
    EXPECT_EQ(back->serialNumber, entry.serialNumber);
    EXPECT_EQ(back->portPath, entry.portPath);
    EXPECT_EQ(back->node, entry.node);
    EXPECT_EQ(back->firmware, entry.firmware);
    EXPECT_EQ(back->before, entry.before);
    EXPECT_EQ(back->after, entry.after);
    EXPECT_EQ(back->outcome, entry.outcome);
    EXPECT_EQ(back->exitCode, entry.exitCode);
    EXPECT_EQ(back->durationMs, entry.durationMs);

    // Invalid UTF-8 is kept as the JSON output shows it, never refused.
    HistoryEntry invalid = entry;
    invalid.id = "QFP-\xFF";
    const std::optional<HistoryEntry> replaced = ParseHistoryLine(HistoryLine(invalid));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->id, "QFP-\xEF\xBF\xBD");
}

TEST(History, ALineWithoutEveryFieldIsNoEntry) {
    const std::string good = HistoryLine(SampleEntry());
    const auto without = [&](const std::string& field) {
        nlohmann::json object = nlohmann::json::parse(good);
        object.erase(field);
        return object.dump();
    };
    const auto with = [&](const std::string& field, const nlohmann::json& value) {
        nlohmann::json object = nlohmann::json::parse(good);
        object[field] = value;
        return object.dump();
    };
    std::vector<std::string> refused = {"", "not json", "[1,2,3]", "\"text\"", "null", good.substr(0, good.size() / 2)};
    for (const char* field : {"time", "id", "serialNumber", "portPath", "node", "firmware", "before", "after", "outcome",
                              "exitCode", "durationMs"})
        refused.push_back(without(field));
    refused.push_back(with("exitCode", "0"));
    refused.push_back(with("durationMs", 1.5));
    refused.push_back(with("id", 7));
    refused.push_back(with("before", {{"charger", "V1"}, {"display", "V2"}}));  // one cell missing
    refused.push_back(with("after", "V1, V2, V3"));
    for (const std::string& line : refused) EXPECT_FALSE(ParseHistoryLine(line)) << line;

    EXPECT_TRUE(ParseHistoryLine(with("station", "line 4")));  // a field it does not know is no harm
}

}  // namespace
}  // namespace zel::cli
