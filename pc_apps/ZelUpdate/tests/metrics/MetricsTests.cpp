// The station's metrics from its events: the exposition's text (a scripted station checked line
// by line, and whole once), hostile label values read back through a parser of the format, the
// histogram's cumulative buckets, and the file rewritten on changes and on the station's tick.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/MetricsRoom.h"
#include "metrics/StationMetrics.h"
#include "StationEventsFixture.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;
using metrics::StationMetrics;

station::StationSettings Settings(std::vector<station::Bay> bays = {}, bool update = true) {
    station::StationSettings settings;
    settings.name = "bench-1";
    settings.software = "1.0.0.1";
    settings.update = update;
    settings.bays = std::move(bays);
    return settings;
}

// Splits on line feeds; a final line feed leaves no trailing empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One sample of the text format: its name, its labels (unescaped) and its value's text.
struct Sample {
    std::string name;
    // Label values here are already unescaped, so they compare against the raw text put in.
    std::map<std::string, std::string> labels;
    // Kept as text, so a value like "345.75" is compared exactly as printed.
    std::string value;
};

// Reads the exposition as a scraper does; fails the test on any line that is not a comment or a
// well-formed sample.
std::vector<Sample> Parse(const std::string& text) {
    std::vector<Sample> samples;
    // An exposition must end with a line feed, and an empty one fails this check.
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the exposition ends with a line feed";
    for (const std::string& line : Lines(text)) {
        // Only HELP and TYPE comments are skipped. Any other line starting with '#' yields an
        // empty name and fails as "not a sample".
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
        Sample sample;
        std::size_t i = 0;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        // The metric name is the leading run of letters, digits and underscores.
        sample.name = line.substr(0, i);
        EXPECT_FALSE(sample.name.empty()) << "not a sample: " << line;
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                const std::size_t equals = line.find('=', i);
                EXPECT_NE(equals, std::string::npos) << line;
                // Stop parsing here rather than run past the line when no '=' follows.
                if (equals == std::string::npos) return samples;
                const std::string name = line.substr(i, equals - i);
                EXPECT_EQ(line[equals + 1], '"') << line;
                std::string value;
                std::size_t j = equals + 2;
                // Unescapes up to the closing quote; an escaped quote does not end the value. For
                // example `say \"hi\"` reads back as `say "hi"`, and `\n` becomes a line break.
                for (; j < line.size() && line[j] != '"'; ++j) {
                    if (line[j] != '\\') {
                        value += line[j];
                        continue;
                    }
                    const char escaped = line[++j];
                    // Only the three escapes of the text format are accepted.
                    EXPECT_TRUE(escaped == '\\' || escaped == '"' || escaped == 'n') << "escape \\" << escaped;
                    value += escaped == 'n' ? '\n' : escaped;
                }
                sample.labels[name] = value;
                // Step past the closing quote, then past the comma that separates labels.
                i = j + 1;
                if (i < line.size() && line[i] == ',') ++i;
            }
            // Step past the closing brace.
            ++i;
        }
        // Exactly one space must follow, and the value must contain no space, so a sample carrying
        // a timestamp fails.
        EXPECT_EQ(line[i], ' ') << line;
        sample.value = line.substr(i + 1);
        EXPECT_EQ(sample.value.find(' '), std::string::npos) << line;
        samples.push_back(sample);
    }
    return samples;
}

// The value of the one sample with this name and these labels; "" when there is none.
std::string ValueOf(const std::vector<Sample>& samples, const std::string& name,
                    const std::map<std::string, std::string>& labels = {}) {
    // Returns "" when no sample matches, which the cases use to assert that a sample is absent. A
    // second match fails the test.
    std::string found;
    for (const Sample& sample : samples)
        if (sample.name == name && sample.labels == labels) {
            EXPECT_TRUE(found.empty()) << "two samples " << name;
            found = sample.value;
        }
    return found;
}

struct Step {
    station::Json body;
    std::chrono::milliseconds at;
};

// Feeds each step's event at its own clock time, in order.
void Play(StationMetrics& metrics, const std::vector<Step>& steps) {
    for (const Step& step : steps) metrics.Event(Make(step.body, step.at));
}

TEST(StationMetricsTest, TheExpositionAsAScraperReadsIt) {
    StationMetrics metrics(Settings({{"1", "usb-0000:00:14.0-1"}, {"2", "usb-0000:00:14.0-2"}}));
    // Bay 1 runs from its device line at 1000ms to its result at 11000ms, which gives a 10s
    // duration. That lands in le="10" and gives a sum of 10. Bay 1 then leaves, while bay 2 stays
    // in progress, so present and in_progress are both 1. Node 7 is not a bay, so outside_bays is
    // 1.
    Play(metrics, {{Watching(true), 0ms},
                   {Programmer("queued", "1", "1"), 100ms},
                   {Programmer("device", "1", "1"), 1000ms},
                   {Programmer("queued", "2", "2"), 1500ms},
                   {Programmer("device", "2", "2"), 2000ms},
                   {Result("1", "updated", 0, "1"), 11000ms},
                   {Programmer("left", "1", "1"), 12000ms},
                   {Programmer("not-a-bay", "7"), 13000ms}});
    const std::string text = metrics.Text();
    // runs_total lists every configured bay, with 0 for bay 2, which has no result yet. The last
    // success is 11s past the start time, the clock of the updated result at 11000ms.
    EXPECT_EQ(text, R"(# HELP zelupdate_info The station: the utility's version and the station's name.
# TYPE zelupdate_info gauge
zelupdate_info{version="1.0.0.1",station="bench-1"} 1
# HELP zelupdate_station_start_time_seconds When the station started, in seconds since the Unix epoch.
# TYPE zelupdate_station_start_time_seconds gauge
zelupdate_station_start_time_seconds 1797505200
# HELP zelupdate_runs_total Runs on programmers that ended, by the result's outcome and the bay ("" without bays).
# TYPE zelupdate_runs_total counter
zelupdate_runs_total{outcome="updated",bay="1"} 1
zelupdate_runs_total{outcome="updated",bay="2"} 0
# HELP zelupdate_run_duration_seconds How long a run took, from its programmer's first answer to its result.
# TYPE zelupdate_run_duration_seconds histogram
zelupdate_run_duration_seconds_bucket{le="2.5"} 0
zelupdate_run_duration_seconds_bucket{le="5"} 0
zelupdate_run_duration_seconds_bucket{le="7.5"} 0
zelupdate_run_duration_seconds_bucket{le="10"} 1
zelupdate_run_duration_seconds_bucket{le="15"} 1
zelupdate_run_duration_seconds_bucket{le="20"} 1
zelupdate_run_duration_seconds_bucket{le="30"} 1
zelupdate_run_duration_seconds_bucket{le="45"} 1
zelupdate_run_duration_seconds_bucket{le="60"} 1
zelupdate_run_duration_seconds_bucket{le="90"} 1
zelupdate_run_duration_seconds_bucket{le="120"} 1
zelupdate_run_duration_seconds_bucket{le="180"} 1
zelupdate_run_duration_seconds_bucket{le="+Inf"} 1
zelupdate_run_duration_seconds_sum 10
zelupdate_run_duration_seconds_count 1
# HELP zelupdate_programmers_present Programmers connected at the station's bays (taken, waiting or busy).
# TYPE zelupdate_programmers_present gauge
zelupdate_programmers_present 1
# HELP zelupdate_programmers_in_progress Runs going on now.
# TYPE zelupdate_programmers_in_progress gauge
zelupdate_programmers_in_progress 1
# HELP zelupdate_programmers_outside_bays Programmers connected at a port that is no bay's: never opened.
# TYPE zelupdate_programmers_outside_bays gauge
zelupdate_programmers_outside_bays 1
# HELP zelupdate_last_success_timestamp_seconds When the last update that was written and verified ended, in seconds since the Unix epoch.
# TYPE zelupdate_last_success_timestamp_seconds gauge
zelupdate_last_success_timestamp_seconds 1797505211
)");
    // Checks that the whole text also reads as a well-formed exposition.
    Parse(text);
}

// What each stretch of a station's life leaves in the metrics.
TEST(StationMetricsTest, EventsMoveTheCountersAndGauges) {
    struct Case {
        const char* what;
        bool update;
        std::vector<Step> steps;
        std::vector<std::pair<Sample, std::string>> expected;  // a sample (name, labels) and its value; "" absent
    };
    // In the failure case, the last success is 9s past the start, from the one updated result at
    // 9000ms; the later update-error leaves it alone. In the re-plug case, queued node 2 seen
    // twice counts once, and not-a-bay node 3 leaving brings outside_bays back to 0. In the busy
    // case, the programmer stays present while in progress stays 0.
    const std::vector<Case> cases{
        {"before any event: no start time, no success, zero gauges",
         true,
         {},
         {{{"zelupdate_station_start_time_seconds", {}, ""}, ""},
          {{"zelupdate_last_success_timestamp_seconds", {}, ""}, ""},
          {{"zelupdate_programmers_present", {}, ""}, "0"},
          {{"zelupdate_runs_total", {{"outcome", "updated"}, {"bay", ""}}, ""}, "0"}}},
        {"the start comes from the first event's clocks, whichever event it is",
         true,
         {{Programmer("queued", "1"), 2500ms}},
         {{{"zelupdate_station_start_time_seconds", {}, ""}, "1797505200"}}},
        {"a station that reads counts its reads from the start",
         false,
         {{Programmer("device", "1"), 0ms}, {Result("1", "read", 0, "", true), 3000ms}},
         {{{"zelupdate_runs_total", {{"outcome", "read"}, {"bay", ""}}, ""}, "1"},
          {{"zelupdate_runs_total", {{"outcome", "updated"}, {"bay", ""}}, ""}, ""},
          {{"zelupdate_last_success_timestamp_seconds", {}, ""}, ""}}},
        {"a busy result is no run and ends no run in progress twice",
         true,
         {{Programmer("busy", "1"), 0ms}, {Result("1", "busy", 10), 500ms}},
         {{{"zelupdate_runs_total", {{"outcome", "busy"}, {"bay", ""}}, ""}, ""},
          {{"zelupdate_run_duration_seconds_count", {}, ""}, "0"},
          {{"zelupdate_programmers_present", {}, ""}, "1"},
          {{"zelupdate_programmers_in_progress", {}, ""}, "0"}}},
        {"a worker that died before its device line: counted, no duration",
         true,
         {{Programmer("queued", "1"), 0ms}, {Result("1", "unexpected", 8), 4000ms}},
         {{{"zelupdate_runs_total", {{"outcome", "unexpected"}, {"bay", ""}}, ""}, "1"},
          {{"zelupdate_run_duration_seconds_count", {}, ""}, "0"}}},
        {"failures by outcome and bay; the last success is the last updated one's wall time",
         true,
         {{Programmer("device", "1", "A"), 0ms},
          {Programmer("device", "2", "B"), 0ms},
          {Programmer("device", "3", "A"), 0ms},
          {Result("1", "updated", 0, "A"), 9000ms},
          {Result("2", "update-error", 6, "B"), 9500ms},
          {Result("3", "update-error", 6, "A"), 12000ms}},
         {{{"zelupdate_runs_total", {{"outcome", "update-error"}, {"bay", "A"}}, ""}, "1"},
          {{"zelupdate_runs_total", {{"outcome", "update-error"}, {"bay", "B"}}, ""}, "1"},
          {{"zelupdate_runs_total", {{"outcome", "updated"}, {"bay", "A"}}, ""}, "1"},
          {{"zelupdate_last_success_timestamp_seconds", {}, ""}, "1797505209"},
          {{"zelupdate_programmers_in_progress", {}, ""}, "0"},
          {{"zelupdate_programmers_present", {}, ""}, "3"}}},
        {"pulled out: gone from present; re-plugged at the same node: present once",
         true,
         {{Programmer("queued", "1"), 0ms},
          {Programmer("queued", "2"), 0ms},
          {Programmer("left", "1"), 1000ms},
          {Programmer("queued", "2"), 2000ms},
          {Programmer("not-a-bay", "3"), 2000ms},
          {Programmer("left", "3"), 3000ms}},
         {{{"zelupdate_programmers_present", {}, ""}, "1"}, {{"zelupdate_programmers_outside_bays", {}, ""}, "0"}}},
        {"progress, status and warnings change nothing",
         true,
         {{Programmer("device", "1"), 0ms},
          {station::Json{{"event", "progress"}, {"id", "QFP-1"}, {"phase", "sending"}, {"percent", 40}}, 100ms},
          {station::Json{{"event", "warning"}, {"id", "QFP-1"}, {"text", "x"}}, 200ms}},
         {{{"zelupdate_programmers_in_progress", {}, ""}, "1"},
          {{"zelupdate_run_duration_seconds_count", {}, ""}, "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh metrics object, so no count carries over from an earlier case.
        StationMetrics metrics(Settings({}, c.update));
        Play(metrics, c.steps);
        const std::vector<Sample> samples = Parse(metrics.Text());
        // An expected value of "" means no sample with this name and these labels may exist.
        for (const auto& [sample, value] : c.expected)
            EXPECT_EQ(ValueOf(samples, sample.name, sample.labels), value) << sample.name;
    }
}

// The durations are 1, 2.5, 2.75, 10, 10, 119.5 and 200 seconds. le="2.5" holds 1 and 2.5, giving
// 2. le="5" adds 2.75 for 3. le="10" adds both 10s for 5. le="120" adds 119.5 for 6. 200 is past
// 180 and counts only in +Inf, making 7. The sum is 1+2.5+2.75+10+10+119.5+200 = 345.75.
TEST(StationMetricsTest, TheHistogramsBucketsAreCumulative) {
    StationMetrics metrics(Settings());
    // Durations on the bounds count in their own bucket; past the last only in +Inf.
    const std::vector<std::chrono::milliseconds> durations{1000ms, 2500ms, 2750ms, 10000ms, 10000ms, 119500ms, 200000ms};
    std::chrono::milliseconds now{0};
    for (std::size_t i = 0; i < durations.size(); ++i) {
        // Each run uses its own node, so every result closes the run its own device line opened.
        const std::string node = std::to_string(i);
        metrics.Event(Make(Programmer("device", node), now));
        // The next run's device line comes at this result's time, so runs do not overlap.
        now += durations[i];
        metrics.Event(Make(Result(node, "updated", 0), now));
    }
    const std::vector<Sample> samples = Parse(metrics.Text());
    const std::map<std::string, std::string> expected{{"2.5", "2"}, {"5", "3"},   {"7.5", "3"},  {"10", "5"},
                                                      {"15", "5"},  {"20", "5"},  {"30", "5"},   {"45", "5"},
                                                      {"60", "5"},  {"90", "5"},  {"120", "6"},  {"180", "6"},
                                                      {"+Inf", "7"}};
    // The order is checked apart from the values, because the expected map sorts its keys as
    // strings.
    std::vector<std::string> order;
    for (const Sample& sample : samples)
        if (sample.name == "zelupdate_run_duration_seconds_bucket") order.push_back(sample.labels.at("le"));
    EXPECT_EQ(order, (std::vector<std::string>{"2.5", "5", "7.5", "10", "15", "20", "30", "45", "60", "90", "120",
                                               "180", "+Inf"}));
    for (const auto& [le, count] : expected)
        EXPECT_EQ(ValueOf(samples, "zelupdate_run_duration_seconds_bucket", {{"le", le}}), count) << "le=" << le;
    EXPECT_EQ(ValueOf(samples, "zelupdate_run_duration_seconds_count"), "7");
    EXPECT_EQ(ValueOf(samples, "zelupdate_run_duration_seconds_sum"), "345.75");
}

TEST(StationMetricsTest, LabelValuesAreEscapedAndReadBackAsTheyWere) {
    // Backslash, double quote and line feed are escaped, while tab, accented letters and angle
    // brackets pass unchanged. A literal backslash followed by n becomes \\n, kept apart from a
    // line break's \n. The fifth value would close the label and start a TYPE line if it were left
    // unescaped.
    const std::vector<std::pair<std::string, std::string>> escapes{
        {R"(C:\bay)", R"(C:\\bay)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"\\n", R"(\\n)"},  // a backslash and an n, not a line break
        {"\"}\n# TYPE x counter\nx{a=\"", R"(\"}\n# TYPE x counter\nx{a=\")"},
        {"é<script>\t", "é<script>\t"},
    };
    for (const auto& [raw, escaped] : escapes) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(metrics::EscapeLabelValue(raw), escaped);
        // Through the whole exposition: as a bay's name, as the station's; the scraper's parse
        // gives the text back and sees no extra line.
        station::StationSettings settings = Settings({{raw, "usb-0000:00:14.0-1"}});
        // The same raw text is used as the station's name, so it reaches the zelupdate_info label
        // as well.
        settings.name = raw;
        StationMetrics metrics(settings);
        // The run's bay is the raw text, matching the configured bay's name, so its result is
        // counted under that label.
        metrics.Event(Make(Programmer("device", "1", raw), 0ms));
        metrics.Event(Make(Result("1", "update-error", 6, raw), 5000ms));
        const std::vector<Sample> samples = Parse(metrics.Text());
        EXPECT_EQ(ValueOf(samples, "zelupdate_runs_total", {{"outcome", "update-error"}, {"bay", raw}}), "1");
        EXPECT_EQ(ValueOf(samples, "zelupdate_info", {{"version", "1.0.0.1"}, {"station", raw}}), "1");
        // Eight TYPE lines, one per metric family. Any other count would mean a label value had
        // broken into its own line.
        std::size_t types = 0;
        for (const std::string& line : Lines(metrics.Text())) types += line.rfind("# TYPE ", 0) == 0;
        EXPECT_EQ(types, 8u);
    }
}

// A file that keeps what was put in place, and fails when told.
class MemoryAtomicFile final : public platform::AtomicFile {
public:
    // Shared between the test and the file the room owns, so the test still sees each write after
    // giving up the file.
    struct State {
        std::map<std::string, std::string> files;
        // Counts every attempt, failed ones included.
        int replaces = 0;
        std::string failWith;  // non-empty: every Replace fails so
    };
    explicit MemoryAtomicFile(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // An empty return means success. On failure nothing is stored, and the error reads "path:
    // failWith".
    std::string Replace(const std::string& path, std::string_view content) override {
        ++m_state->replaces;
        if (!m_state->failWith.empty()) return path + ": " + m_state->failWith;
        m_state->files[path] = std::string(content);
        return std::string();
    }

private:
    std::shared_ptr<State> m_state;
};

// A metrics room that writes /srv/zelupdate.prom through the in-memory file and collects its
// warnings.
struct FileRoom {
    std::shared_ptr<MemoryAtomicFile::State> state = std::make_shared<MemoryAtomicFile::State>();
    std::vector<std::string> warnings;
    metrics::MetricsRoom room;
    explicit FileRoom(station::StationSettings settings = Settings()) {
        settings.metricsFile = "/srv/zelupdate.prom";
        // The callback captures this, so warnings land in this FileRoom's vector. Each test uses
        // its FileRoom only where it is constructed.
        room = metrics::OpenMetricsRoom(settings, std::make_unique<MemoryAtomicFile>(state),
                                        [this](const std::string& warning) { warnings.push_back(warning); });
    }
    // Returns "" while the file has never been written.
    std::string File() const {
        const auto file = state->files.find("/srv/zelupdate.prom");
        return file == state->files.end() ? "" : file->second;
    }
};

// Watching writes once and the device line writes again. The 49 progress lines write nothing, and
// the result writes a third time.
TEST(MetricsFileTest, WrittenOnEachChangeNotOnProgress) {
    FileRoom f;
    f.room.listener->Event(Make(Watching(true), 0ms));
    EXPECT_EQ(f.state->replaces, 1);
    EXPECT_EQ(f.File(), f.room.text());
    f.room.listener->Event(Make(Programmer("device", "1"), 100ms));
    EXPECT_EQ(f.state->replaces, 2);
    for (int percent = 1; percent < 50; ++percent)
        f.room.listener->Event(Make(station::Json{{"event", "progress"}, {"id", "QFP-1"}, {"percent", percent}}, 200ms));
    EXPECT_EQ(f.state->replaces, 2) << "progress changes no metric";
    f.room.listener->Event(Make(Result("1", "updated", 0), 9000ms));
    EXPECT_EQ(f.state->replaces, 3);
    EXPECT_NE(f.File().find("zelupdate_runs_total{outcome=\"updated\",bay=\"\"} 1\n"), std::string::npos);
    EXPECT_EQ(f.File(), f.room.text());
}

// The period here is 10s. The tick at 9999ms is too early, while 10000ms rewrites. The event at
// 15000ms writes and restarts the period, so the tick at 20000ms, 5s later, does not write, but
// 25000ms does.
TEST(MetricsFileTest, RewrittenOnTheTickEveryPeriodWhenNothingChanges) {
    FileRoom f;
    f.room.listener->Event(Make(Watching(true), 0ms));
    ASSERT_EQ(f.state->replaces, 1);
    f.room.listener->Tick(At(9999ms));
    EXPECT_EQ(f.state->replaces, 1) << "not before the period";
    f.room.listener->Tick(At(10000ms));
    EXPECT_EQ(f.state->replaces, 2);
    f.room.listener->Event(Make(Programmer("queued", "1"), 15000ms));  // a change writes, and starts the period anew
    EXPECT_EQ(f.state->replaces, 3);
    f.room.listener->Tick(At(20000ms));
    EXPECT_EQ(f.state->replaces, 3);
    f.room.listener->Tick(At(25000ms));
    EXPECT_EQ(f.state->replaces, 4);
}

TEST(MetricsFileTest, AFailedWriteIsOneWarningAndIsTriedAgain) {
    FileRoom f;
    f.state->failWith = "Permission denied";
    f.room.listener->Event(Make(Watching(true), 0ms));
    f.room.listener->Event(Make(Programmer("device", "1"), 100ms));
    f.room.listener->Tick(At(20000ms));
    // Watching, the device line and the tick at 20000ms each try once, which makes 3 attempts, yet
    // the identical failure is warned only once.
    EXPECT_EQ(f.state->replaces, 3) << "each change and each period tries";
    EXPECT_EQ(f.warnings, (std::vector<std::string>{"metrics file not written: /srv/zelupdate.prom: Permission denied"}));
    f.state->failWith.clear();
    f.room.listener->Event(Make(Result("1", "updated", 0), 21000ms));
    // Once writes succeed again, the next change writes the current text and adds no further
    // warning.
    EXPECT_EQ(f.File(), f.room.text()) << "written again once it can be";
    EXPECT_EQ(f.warnings.size(), 1u);
}

TEST(MetricsFileTest, WithoutAFileTheRoomKeepsTheMetricsForThePage) {
    station::StationSettings settings = Settings();
    settings.serve = "8080";
    // Without a metrics file, and with neither file nor warning callback, the room still keeps its
    // counts, and its text is used for the page.
    metrics::MetricsRoom room = metrics::OpenMetricsRoom(settings, nullptr, nullptr);
    room.listener->Event(Make(Programmer("device", "1"), 0ms));
    room.listener->Tick(At(60000ms));
    EXPECT_EQ(ValueOf(Parse(room.text()), "zelupdate_programmers_in_progress"), "1");
}

}  // namespace
}  // namespace zel::test
