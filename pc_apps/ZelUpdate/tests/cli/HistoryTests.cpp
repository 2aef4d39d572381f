// The history's line format on its own: the time, a line written and read back, and the lines
// a reader must refuse; the lines of a file as its bytes come, piece by piece.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/History.h"
#include "platform/HistoryStore.h"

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

// The same lines however the bytes are cut into pieces (a file's reads end anywhere, a line may
// span many of them); a line over the bound is handed over as such, the line after it whole.
TEST(History, TheLinesOfAFileAreTheSameHoweverItsBytesCome) {
    using platform::HistoryStore;
    constexpr std::size_t kMax = HistoryStore::kMaxLineBytes;
    const std::string longest(kMax, 'x');
    const std::string text = "{\"a\":1}\n\n" + longest + "\n" + std::string(kMax + 1, 'y') + "\nb\n" +
                             std::string(2 * kMax + 3, 'z') + "\nlast, without its newline";
    const std::vector<std::string> expected = {"{\"a\":1}", "", longest, "(too long)", "b", "(too long)",
                                               "last, without its newline"};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMax - 1, kMax, kMax + 1, text.size()}) {
        std::vector<std::string> lines;
        const HistoryStore::LineVisitor visit = [&](std::optional<std::string_view> line) {
            lines.emplace_back(line ? *line : "(too long)");
        };
        platform::HistoryLineSplitter splitter(visit);
        for (std::size_t at = 0; at < text.size(); at += piece) splitter.Feed(std::string_view(text).substr(at, piece));
        splitter.Finish();
        EXPECT_EQ(lines, expected) << "pieces of " << piece;
    }
    std::vector<std::string> none;
    const HistoryStore::LineVisitor count = [&](std::optional<std::string_view>) { none.emplace_back(); };
    platform::HistoryLineSplitter empty(count);
    empty.Feed("");
    empty.Finish();
    EXPECT_TRUE(none.empty()) << "an empty file holds no line";
}

}  // namespace
}  // namespace zel::cli
