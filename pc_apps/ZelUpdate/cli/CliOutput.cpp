#include "cli/CliOutput.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/sim/PrintableText.h"

namespace zel::cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

long long Millis(emu::Duration duration) { return duration_cast<milliseconds>(duration).count(); }

std::string MinutesSeconds(emu::Duration duration) {
    const long long seconds = (Millis(duration) + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

class TextReporter final : public Reporter {
public:
    TextReporter(std::ostream& out, std::ostream& err, bool bar) : m_out(out), m_err(err), m_bar(bar) {}

    void List(const std::vector<Programmer>& programmers) override {
        for (const Programmer& programmer : programmers)
            m_out << Printable(programmer.id) << '\t' << programmer.interface.path << '\t'
                  << (programmer.busy ? "(busy)" : Printable(programmer.firmware)) << '\n';
        if (programmers.empty()) m_err << "zelupdate-cli: no programmer found\n";
    }

    void Start(const Programmer& programmer) override {
        m_err << Printable(programmer.id) << " (" << programmer.interface.path << "), firmware "
              << Printable(programmer.firmware) << '\n';
        m_lastPhase.reset();
    }

    void OnProgress(const Programmer&, const Progress& progress) override {
        if (m_bar) {
            constexpr unsigned kWidth = 30;
            const unsigned filled = std::min(progress.percent, 100u) * kWidth / 100;
            m_err << "\r\x1b[K" << PhaseName(progress.phase) << " [" << std::string(filled, '#')
                  << std::string(kWidth - filled, '.') << "] " << progress.percent << '%';
            if (progress.remaining) m_err << "  " << MinutesSeconds(*progress.remaining) << " left";
            m_err.flush();
            m_barOpen = true;
            return;
        }
        // In a pipe: a line at the start of a phase and at every tenth.
        const unsigned tenth = progress.percent / 10;
        if (m_lastPhase == progress.phase && tenth == m_lastTenth) return;
        m_lastPhase = progress.phase;
        m_lastTenth = tenth;
        m_err << PhaseName(progress.phase) << ' ' << progress.percent << '%';
        if (progress.remaining) m_err << ", " << MinutesSeconds(*progress.remaining) << " left";
        m_err << '\n';
    }

    void OnStatus(const Programmer&, const std::string& text) override {
        CloseBar();
        m_lastPhase.reset();
        m_err << Printable(text) << '\n';
    }

    void OnWarning(const Programmer&, const std::string& text) override {
        CloseBar();
        m_err << "warning: " << Printable(text) << '\n';
    }

    void Result(const Programmer& programmer, const DeviceResult& result) override {
        CloseBar();
        m_out << "device:    " << Printable(programmer.id) << '\n';
        m_out << "node:      " << programmer.interface.path << '\n';
        m_out << "firmware:  " << Printable(programmer.firmware) << '\n';
        Row("current:   ", result.current);
        Row("latest:    ", result.latest);
        m_out << "status:    " << Printable(result.status) << '\n';
        if (!result.warning.empty()) m_out << "warning:   " << Printable(result.warning) << '\n';
        m_out << "outcome:   " << result.outcome << " (exit code " << ToInt(result.code) << ")\n";
    }

    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        CloseBar();
        if (!error.empty()) m_err << "zelupdate-cli: " << error << '\n';
        if (devices > 1) m_out << devices << " programmers, exit code " << ToInt(code) << '\n';
    }

private:
    void Row(const char* label, const VersionCells& cells) {
        m_out << label << "charger " << Printable(cells[0]) << ", display " << Printable(cells[1])
              << ", programmer " << Printable(cells[2]) << '\n';
    }
    void CloseBar() {
        if (!m_barOpen) return;
        m_err << '\n';
        m_barOpen = false;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_bar;
    bool m_barOpen = false;
    std::optional<Phase> m_lastPhase;
    unsigned m_lastTenth = 0;
};

// One JSON object, written field by field.
class JsonObject {
public:
    JsonObject& Field(std::string_view name, std::string_view value) { return Raw(name, JsonString(value)); }
    JsonObject& Field(std::string_view name, const char* value) { return Raw(name, JsonString(value)); }
    JsonObject& Field(std::string_view name, long long value) { return Raw(name, std::to_string(value)); }
    JsonObject& Field(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }
    JsonObject& Raw(std::string_view name, std::string_view json) {
        m_text += m_text.size() > 1 ? "," : "";
        m_text.append(JsonString(name)).append(":").append(json);
        return *this;
    }
    std::string Text() const { return m_text + "}"; }

private:
    std::string m_text = "{";
};

std::string CellsObject(const VersionCells& cells) {
    return JsonObject().Field("charger", cells[0]).Field("display", cells[1]).Field("programmer", cells[2]).Text();
}

JsonObject DeviceFields(const char* event, const Programmer& programmer) {
    JsonObject object;
    object.Field("event", event).Field("id", programmer.id);
    return object;
}

class JsonReporter final : public Reporter {
public:
    explicit JsonReporter(std::ostream& out) : m_out(out) {}

    void List(const std::vector<Programmer>& programmers) override {
        std::string array = "[";
        for (const Programmer& programmer : programmers) {
            if (array.size() > 1) array += ",";
            array += Identity(JsonObject().Field("id", programmer.id), programmer).Field("busy", programmer.busy).Text();
        }
        Line(JsonObject().Raw("programmers", array + "]"));
    }

    void Start(const Programmer& programmer) override { Line(Identity(DeviceFields("device", programmer), programmer)); }

    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        JsonObject object = DeviceFields("progress", programmer);
        object.Field("phase", PhaseName(progress.phase))
            .Field("percent", static_cast<long long>(progress.percent))
            .Field("elapsedMs", Millis(progress.elapsed))
            .Raw("remainingMs", progress.remaining ? std::to_string(Millis(*progress.remaining)) : "null");
        Line(object);
    }

    void OnStatus(const Programmer& programmer, const std::string& text) override {
        Line(DeviceFields("status", programmer).Field("text", text));
    }

    void OnWarning(const Programmer& programmer, const std::string& text) override {
        Line(DeviceFields("warning", programmer).Field("text", text));
    }

    void Result(const Programmer& programmer, const DeviceResult& result) override {
        JsonObject object = Identity(DeviceFields("result", programmer), programmer);
        object.Field("outcome", result.outcome)
            .Field("exitCode", static_cast<long long>(ToInt(result.code)))
            .Field("status", result.status)
            .Raw("current", CellsObject(result.current))
            .Raw("latest", CellsObject(result.latest))
            .Field("updateEnabled", result.updateEnabled)
            .Raw("warning", result.warning.empty() ? "null" : JsonString(result.warning));
        Line(object);
    }

    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Line(JsonObject()
                 .Field("event", "summary")
                 .Field("exitCode", static_cast<long long>(ToInt(code)))
                 .Field("devices", static_cast<long long>(devices))
                 .Raw("error", error.empty() ? "null" : JsonString(error)));
    }

private:
    static JsonObject& Identity(JsonObject& object, const Programmer& programmer) {
        return object.Field("serialNumber", programmer.interface.serialNumber)
            .Field("portPath", programmer.interface.portPath)
            .Field("node", programmer.interface.path)
            .Field("firmware", programmer.firmware);
    }
    static JsonObject& Identity(JsonObject&& object, const Programmer& programmer) { return Identity(object, programmer); }
    void Line(const JsonObject& object) { m_out << object.Text() << '\n' << std::flush; }

    std::ostream& m_out;
};

}  // namespace

std::unique_ptr<Reporter> MakeTextReporter(std::ostream& out, std::ostream& err, bool bar) {
    return std::make_unique<TextReporter>(out, err, bar);
}

std::unique_ptr<Reporter> MakeJsonReporter(std::ostream& out) { return std::make_unique<JsonReporter>(out); }

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view text) { return sim::PrintableText(text); }

}  // namespace zel::cli
