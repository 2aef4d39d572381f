// The history's line format on its own: the time, a line written and read back, and the lines
// a reader must refuse; the lines of a file as its bytes come, piece by piece; the choice of runs
// (--since, --until, --outcome, --device) and the CSV export.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CliOptions.h"
#include "cli/History.h"
#include "content/Contents.h"
#include "platform/HistoryStore.h"
#include "CliTestSupport.h"

namespace zel::cli {
namespace {

using namespace std::chrono;

// IsoUtc writes UTC with exactly three fraction digits and a trailing Z. The epoch, leap-day and
// year-2100 cases check the calendar arithmetic. In the 11:05:03 case, 7 ms plus 999 µs prints
// .007 rather than .008, so parts below a millisecond are dropped, not rounded.
TEST(History, TimeIsUtcInIsoFormWithMilliseconds) {
    const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{2026y / December / 17} + 11h + 5min + 3s + 7ms + 999us, "2026-12-17T11:05:03.007Z"},  // cut, not rounded
        {sys_days{2100y / March / 1} + 0h, "2100-03-01T00:00:00.000Z"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(IsoUtc(time), text);
}

// Gives the other tests an entry with every required field set. Its id holds a double quote, a
// newline and a control byte, so writing it checks that escaping keeps the record on one line.
// Tests start from it and change only the fields they look at.
HistoryEntry SampleEntry() {
    HistoryEntry entry;
    entry.time = "2026-12-17T11:05:03.007Z";
    entry.id = "QFP-\"1\"\n\x01";  // quotes, a newline and a control: still one line
    entry.serialNumber = entry.id;
    entry.portPath = "usb-0000:00:14.0-1";
    entry.node = "/dev/hidraw3";
    entry.firmware = "FP V2.31 Jun 18, 2019";
    // The three cells are read back under the charger, display and programmer keys. The CSV test
    // relies on index 2 landing in the before.programmer column.
    entry.before = {"V1.01", "V2.00", "N/A"};
    entry.after = {"V1.02", "V2.01", "V3.00"};
    entry.outcome = "updated";
    entry.exitCode = 0;
    entry.durationMs = 84213;
    return entry;
}

TEST(History, ALineIsOneLineAndReadsBackAsWritten) {
    const HistoryEntry entry = SampleEntry();
    // HistoryLine turns the raw newline in the id into a JSON escape, so the whole record stays on
    // one line. The starts_with check pins time as the first key, followed by id.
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
    // A lone 0xFF byte is not valid UTF-8, yet writing and reading still succeed. The id comes
    // back as the bytes the JSON output put in its place, not byte-for-byte as written.
    invalid.id = "QFP-\xFF";
    const std::optional<HistoryEntry> replaced = ParseHistoryLine(HistoryLine(invalid));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->id, "QFP-\xEF\xBF\xBD");
}

// ParseHistoryLine returns no entry for text that is not a JSON object, for a truncated object,
// when any of the eleven required keys is absent, and when a required key has the wrong JSON type.
TEST(History, ALineWithoutEveryFieldIsNoEntry) {
    const std::string good = HistoryLine(SampleEntry());
    // Both helpers parse the good line afresh on each call, so every refused variant differs from
    // a valid line in exactly one field.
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
    // Half the good line stops inside the object, so it is not valid JSON at all.
    std::vector<std::string> refused = {"", "not json", "[1,2,3]", "\"text\"", "null", good.substr(0, good.size() / 2)};
    for (const char* field : {"time", "id", "serialNumber", "portPath", "node", "firmware", "before", "after", "outcome",
                              "exitCode", "durationMs"})
        refused.push_back(without(field));
    // A quoted "0" where an integer belongs and 1.5 where a whole number belongs are both refused.
    // So is a number where a string belongs, which shows types are checked rather than converted.
    refused.push_back(with("exitCode", "0"));
    refused.push_back(with("durationMs", 1.5));
    refused.push_back(with("id", 7));
    // A before object with only two of its three keys is refused, and so is an after given as
    // plain text instead of an object.
    refused.push_back(with("before", {{"charger", "V1"}, {"display", "V2"}}));  // one cell missing
    refused.push_back(with("after", "V1, V2, V3"));
    for (const std::string& line : refused) EXPECT_FALSE(ParseHistoryLine(line)) << line;

    // Unknown keys are ignored, so a line with an extra field still reads.
    EXPECT_TRUE(ParseHistoryLine(with("colour", "blue")));  // a field it does not know is no harm
}

// The audit's fields: written as null when not known, read back as written; a line from before
// they existed (as an older version wrote it) is read with them empty, and so is a line whose
// field has another type.
TEST(History, TheAuditFieldsAreOptionalAndNullWhenUnknown) {
    // The five audit fields are set to distinctive values so each one's round trip can be told
    // apart from the others.
    HistoryEntry entry = SampleEntry();
    entry.station = "line-4";
    entry.bay = "bay 3";
    entry.software = "1.0.0.1";
    entry.imagesSha256 = std::string(64, 'a');
    entry.contentsSha256 = std::string(64, 'b');
    const std::optional<HistoryEntry> back = ParseHistoryLine(HistoryLine(entry));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->station, "line-4");
    EXPECT_EQ(back->bay, "bay 3");
    EXPECT_EQ(back->software, "1.0.0.1");
    EXPECT_EQ(back->imagesSha256, entry.imagesSha256);
    EXPECT_EQ(back->contentsSha256, entry.contentsSha256);

    // When the audit fields are empty, the writer still emits each key, with null as its value.
    // lastPhase, which is empty in the sample, is left out of the line entirely.
    const nlohmann::json unknown = nlohmann::json::parse(HistoryLine(SampleEntry()));
    for (const char* field : {"station", "bay", "software", "imagesSha256", "contentsSha256"}) {
        ASSERT_TRUE(unknown.contains(field)) << field;
        EXPECT_TRUE(unknown[field].is_null()) << field;
    }
    EXPECT_FALSE(unknown.contains("lastPhase"));

    // This line has lastPhase but none of the five audit keys, and it must still be accepted.
    const std::string old =
        R"({"time":"2026-12-17T11:07:02.518Z","id":"QFP-0002","serialNumber":"QFP-0002","portPath":"usb-0000:00:14.0-2",)"
        R"("node":"/dev/hidraw4","firmware":"FP V2.31 Jun 18, 2019","before":{"charger":"","display":"","programmer":""},)"
        R"("after":{"charger":"","display":"","programmer":""},"outcome":"unexpected","exitCode":8,"durationMs":6120,)"
        R"("lastPhase":"sending"})";
    const std::optional<HistoryEntry> older = ParseHistoryLine(old);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->lastPhase, "sending");
    // The joined string is empty only if all five fields read back empty.
    EXPECT_EQ(older->station + older->bay + older->software + older->imagesSha256 + older->contentsSha256, "");

    // A wrong type on an optional audit field does not refuse the line the way it would for a
    // required field. The field is read as empty instead.
    nlohmann::json edited = nlohmann::json::parse(old);
    edited["bay"] = 3;
    edited["contentsSha256"] = {{"a", 1}};
    const std::optional<HistoryEntry> typed = ParseHistoryLine(edited.dump());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->bay, "");
    EXPECT_EQ(typed->contentsSha256, "");
}

// EntryOf takes the bay from the programmer and contentsSha256 from the result. imagesSha256 comes
// from CarriedImagesSha256, whose value is 64 characters long, and it does not depend on the
// arguments.
TEST(History, AnEntryNamesItsBayAndTheDigests) {
    Programmer programmer;
    programmer.id = "QFP-1";
    programmer.bay = "bay 3";
    DeviceResult result;
    result.contentsSha256 = std::string(64, 'd');
    const HistoryEntry entry = EntryOf(programmer, result, WallTime{}, emu::Duration{0});
    EXPECT_EQ(entry.bay, "bay 3");
    EXPECT_EQ(entry.imagesSha256, CarriedImagesSha256());
    EXPECT_EQ(entry.imagesSha256.size(), 64u);
    EXPECT_EQ(entry.contentsSha256, result.contentsSha256);
}

// ParseUtcPeriod returns a start in ms since the epoch and a length equal to the precision
// written. A date spans 86,400,000 ms, a minute 60,000, a second 1000, and one, two or three
// fraction digits span 100, 10 or 1 ms.
TEST(History, DatesNameTheirWholePeriod) {
    using namespace std::chrono;
    // Converts a day or time point to a millisecond count since the epoch, so expected starts are
    // built from the same calendar the parser must use.
    const auto ms = [](sys_time<milliseconds> time) { return time.time_since_epoch().count(); };
    const long long day = ms(sys_days{2026y / December / 17});
    struct Case {
        const char* text;
        long long start, length;
    };
    // Offsets are subtracted to reach UTC. 00:30+01:00 is 23:30 on the previous day, which is day
    // − 30 min. 23:30−02:30 becomes 26:00, which is 02:00 on the next day. A lowercase t and z are
    // accepted.
    const std::vector<Case> cases = {
        {"2026-12-17", day, 86'400'000},
        {"2024-02-29", ms(sys_days{2024y / February / 29}), 86'400'000},
        {"2026-12-17T11:05", day + (11 * 60 + 5) * 60'000LL, 60'000},
        {"2026-12-17t11:05z", day + (11 * 60 + 5) * 60'000LL, 60'000},
        {"2026-12-17T11:05:23", day + ((11 * 60 + 5) * 60 + 23) * 1000LL, 1000},
        {"2026-12-17T11:05:23Z", day + ((11 * 60 + 5) * 60 + 23) * 1000LL, 1000},
        {"2026-12-17T11:05:23.1", day + ((11 * 60 + 5) * 60 + 23) * 1000LL + 100, 100},
        {"2026-12-17T11:05:23.12", day + ((11 * 60 + 5) * 60 + 23) * 1000LL + 120, 10},
        {"2026-12-17T11:05:23.120Z", day + ((11 * 60 + 5) * 60 + 23) * 1000LL + 120, 1},
        {"2026-12-17T00:30+01:00", day - 30 * 60'000LL, 60'000},  // the day before, in UTC
        {"2026-12-17T23:30-02:30", day + 86'400'000LL + 2 * 60 * 60'000LL, 60'000},  // 02:00 the day after
        {"1970-01-01T00:00:00.000Z", 0, 1},
    };
    for (const Case& c : cases) {
        const std::optional<UtcPeriod> period = ParseUtcPeriod(c.text);
        ASSERT_TRUE(period) << c.text;
        EXPECT_EQ(period->startMs, c.start) << c.text;
        EXPECT_EQ(period->endMs - period->startMs, c.length) << c.text;
    }
    // The parser refuses impossible dates (month 13, day 32, 29 February in 2026) and a Z after a
    // bare date. It also refuses a space separator, an hour alone, 24:00, a 60th minute or second,
    // and an empty or four-digit fraction. Offsets without a colon and minutes, trailing text or
    // spaces, a sign before the year, and non-digits are refused too.
    for (const char* wrong : {"", "2026", "2026-12", "2026-12-1", "2026-13-01", "2026-02-29", "2026-12-32",
                              "2026-12-17Z", "2026-12-17 11:05", "2026-12-17T11", "2026-12-17T24:00",
                              "2026-12-17T11:60", "2026-12-17T11:05:60", "2026-12-17T11:05:23.", "2026-12-17T11:05:23.1234",
                              "2026-12-17T11:05+01", "2026-12-17T11:05+0100", "2026-12-17T11:05Zulu", "2026-12-17T11:05 ",
                              "+026-12-17", "2026-12-17T1a:05", "yesterday"})
        EXPECT_FALSE(ParseUtcPeriod(wrong)) << wrong;
}

// ---- the history command's choice of runs ---------------------------------------------------

HistoryEntry RunAt(std::string time, std::string id, std::string outcome) {
    // Starts from the sample so every required field is valid, and only the time, id, serial
    // number and outcome differ from run to run.
    HistoryEntry entry = SampleEntry();
    entry.time = std::move(time);
    entry.id = entry.serialNumber = std::move(id);
    entry.outcome = std::move(outcome);
    return entry;
}

// The options as the command line takes them, then the runs shown (by their ids, in order).
TEST(History, TheOptionsChooseTheRuns) {
    // The runs sit on period edges. A is the last ms of 16 December and B the first of the 17th. C
    // and A are the first and last ms of 11:05, B the first ms of 11:06, and C the first ms of the
    // 18th. D's time cannot be parsed.
    std::vector<std::string> lines = {
        HistoryLine(RunAt("2026-12-16T23:59:59.999Z", "A", "updated")),
        HistoryLine(RunAt("2026-12-17T00:00:00.000Z", "B", "up-to-date")),
        HistoryLine(RunAt("2026-12-17T11:05:00.000Z", "C", "verification-failed")),
        HistoryLine(RunAt("2026-12-17T11:05:59.999Z", "A", "read")),
        HistoryLine(RunAt("2026-12-17T11:06:00.000Z", "B", "updated")),
        HistoryLine(RunAt("2026-12-18T00:00:00.000Z", "C", "updated")),
        HistoryLine(RunAt("yesterday", "D", "updated")),  // an edited time is in no period
    };
    struct Case {
        std::vector<std::string> options;
        std::string ids;
    };
    // The expected ids are in file order. With no filter, D is shown. Any time bound drops D. An
    // --until date covers its whole day, so the 11:06 B is kept and the 18th's C is not.
    // 00:59:59+01:00 is the second ending at 23:59:59.999 UTC, which leaves only the first A.
    const std::vector<Case> cases = {
        {{}, "ABCABCD"},
        {{"--since", "2026-12-17"}, "BCABC"},
        {{"--until", "2026-12-17"}, "ABCAB"},  // the whole day
        {{"--since", "2026-12-17", "--until", "2026-12-17"}, "BCAB"},
        {{"--since=2026-12-17T11:05", "--until=2026-12-17T11:05"}, "CA"},  // that minute
        {{"--since", "2026-12-17T11:05:00.001Z"}, "ABC"},
        {{"--until", "2026-12-17T11:05:59.999Z"}, "ABCA"},
        {{"--until", "2026-12-17T00:59:59+01:00"}, "A"},  // 23:59:59 UTC the day before
        {{"--since", "2026-12-18T00:30+00:30"}, "C"},
        {{"--outcome", "updated"}, "ABCD"},
        {{"--outcome", "updated,read"}, "AABCD"},
        {{"--outcome", "updated", "--outcome", "up-to-date"}, "ABBCD"},
        {{"--outcome", "busy"}, ""},
        {{"--device", "A", "--outcome", "read"}, "A"},
        {{"--device", "C", "--since", "2026-12-17", "--until", "2026-12-17"}, "C"},
        {{"--device", "B", "--outcome", "updated", "--since", "2026-12-17T11:06:00.000Z"}, "B"},
    };
    for (const Case& c : cases) {
        // --json makes each shown run one JSON object per line, which JsonLinesOf reads back to
        // collect the ids.
        std::vector<std::string> arguments = {"history", "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::string joined;
        for (const std::string& argument : c.options) joined += argument + ' ';
        SCOPED_TRACE(joined);
        std::string error;
        const std::optional<CliOptions> options = ParseOptions(arguments, error);
        ASSERT_TRUE(options) << error;
        const std::optional<HistoryQuery> query = HistoryQueryOf(*options, error);
        ASSERT_TRUE(query) << error;
        cli_tests::HistoryLines store(lines);
        std::ostringstream out, err;
        // The command returns Success even when nothing matches. err is empty exactly when at
        // least one run was printed, so an empty choice writes its notice there instead.
        ASSERT_EQ(ShowHistory(store, *query, out, err), ExitCode::Success);
        std::string ids;
        for (const nlohmann::json& line : cli_tests::JsonLinesOf(out.str())) ids += line["id"].get<std::string>();
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(err.str().empty(), !c.ids.empty()) << err.str();
    }
}

// ParseOptions itself refuses these, each with a message. The cases are bad or missing dates and a
// start after the end, judged by period: the 11:06 minute begins after the 11:05:59.999 second
// ends. Also refused are unknown, empty or wrongly cased outcomes, --csv with --json, and history
// options given to other commands.
TEST(History, OptionsThatChooseNothingSensibleAreUsageErrors) {
    const std::vector<std::vector<std::string>> refused = {
        {"history", "--since", "2026-12-32"},
        {"history", "--since"},
        {"history", "--until="},
        {"history", "--until", "17.12.2026"},
        {"history", "--since", "2026-12-18", "--until", "2026-12-17"},
        {"history", "--since", "2026-12-17T11:06", "--until", "2026-12-17T11:05:59.999"},
        {"history", "--outcome", "success"},
        {"history", "--outcome", "updated,"},
        {"history", "--outcome", ""},
        {"history", "--outcome", "Updated"},
        {"history", "--csv", "--json"},
        {"status", "--csv"},
        {"update", "--since", "2026-12-17"},
        {"watch", "--outcome", "updated"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        std::string error;
        EXPECT_FALSE(ParseOptions(arguments, error)) << arguments[1] << ' ' << arguments.back();
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // --csv with a same-day --since and --until is accepted, because the two periods are the same
    // day.
    const std::optional<CliOptions> options =
        ParseOptions(std::vector<std::string>{"history", "--csv", "--since", "2026-12-17", "--until", "2026-12-17"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->csv);
}

// ---- CSV --------------------------------------------------------------------------------------

// The cells of CSV text as RFC 4180 reads them: rows end in CRLF; a quoted cell may hold commas,
// CR, LF and doubled quotes.
std::vector<std::vector<std::string>> CsvCells(const std::string& text) {
    // Starts with one row holding one empty cell. Each comma adds a cell, and each CRLF starts a
    // new row only if more text follows, so a single row ending in CRLF reads as exactly one row.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string& cell = rows.back().back();
        // A quote opens a quoted cell only at the start of a cell. Copying stops at a quote not
        // followed by another quote. For a doubled quote, the first is skipped and the second
        // kept. The loop's ++i then steps past the closing quote.
        if (text[i] == '"' && cell.empty()) {
            for (++i; i < text.size() && !(text[i] == '"' && (i + 1 == text.size() || text[i + 1] != '"')); ++i) {
                if (text[i] == '"') ++i;
                cell += text[i];
            }
            continue;
        }
        if (text[i] == ',') {
            rows.back().emplace_back();
        } else if (text.compare(i, 2, "\r\n") == 0) {
            ++i;
            if (i + 1 < text.size()) rows.emplace_back(1);
        } else {
            // Outside quotes, a quote, CR or LF fails the test, so CsvRow has to quote any cell
            // that contains one.
            EXPECT_TRUE(text[i] != '"' && text[i] != '\r' && text[i] != '\n') << "unquoted at " << i << ": " << text;
            cell += text[i];
        }
    }
    return rows;
}

// Commas, quotes, CR and LF must survive quoting unchanged. A cell beginning with =, +, -, @, tab
// or CR gets a leading apostrophe so a spreadsheet keeps it as text. A = later in the cell, or an
// apostrophe already in place, leaves the value as it is.
TEST(History, CsvKeepsEveryTextAndRunsNoFormula) {
    struct Case {
        std::string serial;
        std::string cell;  // as a spreadsheet reads it
    };
    const std::vector<Case> cases = {
        {"QFP-0001", "QFP-0001"},
        {"QFP,0001", "QFP,0001"},
        {"QFP \"1\"", "QFP \"1\""},
        {"\"", "\""},
        {"line\nbreak", "line\nbreak"},
        {"cr\rlf\r\n", "cr\rlf\r\n"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"a=1", "a=1"},
        {"'quoted", "'quoted"},
        {"QFP-é", "QFP-é"},
        {"", ""},
    };
    // CsvRow with a null entry writes the header row: 21 columns, from time to lastPhase.
    const std::vector<std::string> header = CsvCells(CsvRow(nullptr)).at(0);
    EXPECT_EQ(header.size(), 21u);
    EXPECT_EQ(header.front(), "time");
    EXPECT_EQ(header.back(), "lastPhase");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        HistoryEntry entry = SampleEntry();
        entry.id = entry.serialNumber = c.serial;
        entry.firmware = c.serial;
        entry.before[2] = c.serial;
        entry.lastPhase = c.serial;
        entry.station = "line 4";
        entry.contentsSha256 = std::string(64, 'c');
        const std::string row = CsvRow(&entry);
        ASSERT_TRUE(row.ends_with("\r\n"));
        const std::vector<std::vector<std::string>> rows = CsvCells(row);
        ASSERT_EQ(rows.size(), 1u);
        const std::vector<std::string>& cells = rows[0];
        ASSERT_EQ(cells.size(), header.size());
        // Looks each column up by its header name, so apart from the first and last, the checks do
        // not depend on column order.
        const auto at = [&](std::string_view name) {
            return cells[static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin())];
        };
        for (const char* name : {"id", "serialNumber", "firmware", "before.programmer", "lastPhase"}) EXPECT_EQ(at(name), c.cell) << name;
        EXPECT_EQ(at("time"), entry.time);
        // Numbers are written in decimal. An unset bay is an empty cell, not the word null.
        EXPECT_EQ(at("exitCode"), "0");
        EXPECT_EQ(at("durationMs"), "84213");
        EXPECT_EQ(at("station"), "line 4");
        EXPECT_EQ(at("bay"), "");
        EXPECT_EQ(at("contentsSha256"), entry.contentsSha256);
    }
}

// What the command prints: a header row above the runs in CSV, even above none; in the table a
// bay and a dead worker's last phase.
TEST(History, TheFormsOfTheCommand) {
    // The bay holds an ESC byte, and the second run carries a last phase with the outcome
    // unexpected, so the table shows both the escaping and the dead-worker wording.
    HistoryEntry atBay = RunAt("2026-12-17T11:05:00.000Z", "A", "updated");
    atBay.bay = "bay\x1b" "3";
    HistoryEntry died = RunAt("2026-12-17T11:06:00.000Z", "B", "unexpected");
    died.lastPhase = "sending";
    std::vector<std::string> lines = {HistoryLine(atBay), HistoryLine(died)};
    cli_tests::HistoryLines store(lines);
    const auto show = [&](HistoryQuery query) {
        std::ostringstream out, err;
        EXPECT_EQ(ShowHistory(store, query, out, err), ExitCode::Success);
        return out.str();
    };
    HistoryQuery csv;
    csv.form = HistoryQuery::Form::Csv;
    // CSV output is the header followed by one CsvRow per run. When no run matches, the header is
    // still printed alone.
    EXPECT_EQ(show(csv), CsvRow(nullptr) + CsvRow(&atBay) + CsvRow(&died));
    csv.outcomes = {"busy"};
    EXPECT_EQ(show(csv), CsvRow(nullptr));

    // A default query gives the tab-separated table. The control byte appears as the text \x1B in
    // the bay, which is the row's last column.
    const std::string table = show({});
    EXPECT_NE(table.find("\tA\tupdated\t0\t"), std::string::npos) << table;
    EXPECT_TRUE(table.find("\tbay\\x1B3\n") != std::string::npos) << table;  // last, printable
    EXPECT_NE(table.find("\tB\tunexpected (worker died while sending)\t0\t"), std::string::npos) << table;
}

// The same lines however the bytes are cut into pieces (a file's reads end anywhere, a line may
// span many of them); a line over the bound is handed over as such, the line after it whole.
TEST(History, TheLinesOfAFileAreTheSameHoweverItsBytesCome) {
    using platform::HistoryStore;
    // A line of exactly kMax bytes is delivered whole. One of kMax + 1 bytes, and even one of
    // 2·kMax + 3, is delivered as a single empty optional, and the line after it still arrives
    // intact. An empty line between two newlines arrives as an empty string.
    constexpr std::size_t kMax = HistoryStore::kMaxLineBytes;
    const std::string longest(kMax, 'x');
    const std::string text = "{\"a\":1}\n\n" + longest + "\n" + std::string(kMax + 1, 'y') + "\nb\n" +
                             std::string(2 * kMax + 3, 'z') + "\nlast, without its newline";
    const std::vector<std::string> expected = {"{\"a\":1}", "", longest, "(too long)", "b", "(too long)",
                                               "last, without its newline"};
    // The piece sizes put cut points inside lines, on newlines and around the bound. With
    // text.size(), the whole file comes in one piece.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMax - 1, kMax, kMax + 1, text.size()}) {
        std::vector<std::string> lines;
        const HistoryStore::LineVisitor visit = [&](std::optional<std::string_view> line) {
            lines.emplace_back(line ? *line : "(too long)");
        };
        platform::HistoryLineSplitter splitter(visit);
        // substr clamps at the end of the text, so the last piece may be shorter than the others.
        for (std::size_t at = 0; at < text.size(); at += piece) splitter.Feed(std::string_view(text).substr(at, piece));
        // Finish delivers the final line, which has no newline of its own.
        splitter.Finish();
        EXPECT_EQ(lines, expected) << "pieces of " << piece;
    }
    std::vector<std::string> none;
    // An empty Feed followed by Finish must call the visitor zero times, not once with an empty
    // line.
    const HistoryStore::LineVisitor count = [&](std::optional<std::string_view>) { none.emplace_back(); };
    platform::HistoryLineSplitter empty(count);
    empty.Feed("");
    empty.Finish();
    EXPECT_TRUE(none.empty()) << "an empty file holds no line";
}

}  // namespace
}  // namespace zel::cli
