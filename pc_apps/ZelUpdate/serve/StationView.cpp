/*
 * Folds the station's event stream into the model the page shows. Apply reads each event's "event"
 * field: the start event lays out the bay tiles through Watching, stopping and summary set the
 * station's phase, and the programmer events find or create their tile through TileFor and rewrite
 * it through Take and Show. Results also feed the shift counts, and every event's time moves the
 * station clock that RatePerHour divides by. Snapshot turns the tiles, counts and rate into the
 * JSON that /api/state answers with.
 */
#include "serve/StationView.h"

#include <algorithm>

namespace zel::serve {
namespace {

// A field of an event, or nothing when it is missing or not of the kind expected: an event
// with a field out of shape changes what it can and leaves the rest.
std::optional<std::string> Text(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}
std::optional<std::int64_t> Number(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_number()) return std::nullopt;
    return found->get<std::int64_t>();
}
// Only a JSON true counts: a missing field, a string "true" or a number all read as false.
bool Flag(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
    // An empty optional becomes JSON null, so each snapshot carries every key and the page need
    // not test for missing ones.
    return value ? Json(*value) : Json(nullptr);
}

// Resets everything to a fresh tile's defaults (state "idle", text "Empty", no programmer) but
// keeps the bay's name and port, so the tile stays where it is in the list.
void Empty(Tile& tile) {
    Tile idle;
    idle.bay = tile.bay;
    idle.bayPort = tile.bayPort;
    tile = idle;
}

// The id is replaced even by nothing, so an event without one clears it; serial number, port path
// and node keep their old values when the event lacks them.
void Take(Tile& tile, const Json& body) {
    tile.id = Text(body, "id");
    tile.serialNumber = Text(body, "serialNumber").value_or(tile.serialNumber);
    tile.portPath = Text(body, "portPath").value_or(tile.portPath);
    tile.node = Text(body, "node").value_or(tile.node);
}

// The action defaults to none, so a state shown without an action clears the one before it.
void Show(Tile& tile, std::string state, Tone tone, std::string text, std::optional<std::string> action = {}) {
    tile.state = std::move(state);
    tile.tone = tone;
    tile.text = std::move(text);
    tile.action = std::move(action);
}

}  // namespace

const char* ToneName(Tone tone) {
    switch (tone) {
    case Tone::Idle: return "idle";
    case Tone::Working: return "working";
    case Tone::Good: return "good";
    case Tone::Warn: return "warn";
    case Tone::Bad: return "bad";
    case Tone::Muted: return "muted";
    }
    // Reached only for a value outside the enumerators.
    return "idle";
}

// Maps a result's outcome to what the tile shows. Several outcomes share the state "failed" and
// differ only in tone and words. "read" depends on whether updating was enabled for that run, and
// any unknown outcome falls through to a generic failure: "flash-timeout" gives state "failed",
// Tone::Bad, "Failed (flash-timeout)".
ResultWords WordsForResult(const std::string& outcome, bool updateEnabled) {
    struct Entry {
        const char* outcome;
        ResultWords words;
    };
    static const Entry kWords[] = {
        {"updated", {"updated", Tone::Good, "Updated - remove", std::nullopt}},
        {"up-to-date", {"up-to-date", Tone::Good, "Up to date", "Nothing written - remove"}},
        {"busy", {"busy", Tone::Warn, "Busy", "Another program is using it - taken once it is free"}},
        {"stopped", {"stopped", Tone::Warn, "Stopped - nothing written", "Plug it in again once the station runs"}},
        {"not-confirmed", {"failed", Tone::Warn, "Not written - not confirmed", "Start the station with updating allowed"}},
        {"no-programmer", {"failed", Tone::Bad, "Gone before its run", "Plug it in again"}},
        {"readback-error", {"failed", Tone::Bad, "Reading failed", "Plug it in again; if it fails again, put it aside"}},
        {"update-error", {"failed", Tone::Bad, "Update failed", "Plug it in again to retry; if it fails again, put it aside"}},
        {"verification-failed", {"failed", Tone::Bad, "Verification failed", "Put it aside"}},
        {"unexpected", {"failed", Tone::Bad, "The run ended unexpectedly", "Plug it in again; if it fails again, put it aside"}},
        {"wrong-programmer", {"failed", Tone::Bad, "Another programmer answered", "Pull it out and plug it in again alone"}},
    };
    // A reading station: the read-back tells whether an update is possible.
    if (outcome == "read")
        return updateEnabled ? ResultWords{"needs-update", Tone::Warn, "Needs an update", "Update it at an updating station"}
                             : ResultWords{"up-to-date", Tone::Good, "Up to date", "Nothing to do - remove"};
    for (const Entry& entry : kWords)
        if (outcome == entry.outcome) return entry.words;
    return {"failed", Tone::Bad, "Failed (" + outcome + ")", "Put it aside"};
}

// An event with a bay matches only the tile of that bay name. An event with only an id matches
// only tiles without a bay. With neither, no tile is found or made, even when create is set. The
// pointer returned points into m_tiles and holds only until the vector next changes.
Tile* StationView::TileFor(const Json& body, bool create) {
    const std::optional<std::string> bay = Text(body, "bay");
    const std::optional<std::string> id = Text(body, "id");
    const std::string node = Text(body, "node").value_or("");
    auto found = m_tiles.end();
    if (bay)
        found = std::find_if(m_tiles.begin(), m_tiles.end(), [&](const Tile& tile) { return tile.bay == bay; });
    else if (id)
        // Without a bay a programmer is the interface the system opens it by: two that share a
        // serial number (and so an id) are two tiles.
        found = std::find_if(m_tiles.begin(), m_tiles.end(), [&](const Tile& tile) {
            if (tile.bay) return false;
            // The node decides when both sides have one: two programmers with id "X" on nodes "A"
            // and "B" keep two tiles. When either side has no node, the first bayless tile with
            // the same id matches.
            if (!node.empty() && !tile.node.empty()) return tile.node == node;
            return tile.id == id;
        });
    else
        return nullptr;
    if (found != m_tiles.end()) return &*found;
    if (!create) return nullptr;
    Tile tile;
    tile.bay = bay;
    tile.id = id;
    tile.node = node;
    // A bay the station did not name at its start goes after those it did; a programmer's tile
    // after every bay's.
    if (bay) {
        // A new bay tile goes before the first programmer tile; with no programmer tiles this is
        // end(), so it is appended and the bays stay first.
        const auto firstProgrammer =
            std::find_if(m_tiles.begin(), m_tiles.end(), [](const Tile& t) { return !t.bay.has_value(); });
        return &*m_tiles.insert(firstProgrammer, tile);
    }
    m_tiles.push_back(tile);
    return &m_tiles.back();
}

// The station's name and software keep their old values when absent, and the update flag changes
// only on a boolean. A missing or non-array "bays" leaves the tiles untouched. Otherwise the bay
// list is rebuilt: entries that are not objects or have no string name are skipped.
void StationView::Watching(const Json& body) {
    m_name = Text(body, "station").value_or(m_name);
    m_software = Text(body, "software").value_or(m_software);
    if (const auto update = body.find("update"); update != body.end() && update->is_boolean()) m_update = update->get<bool>();
    const auto bays = body.find("bays");
    if (bays == body.end() || !bays->is_array()) return;
    std::vector<Tile> tiles;
    for (const Json& bay : *bays) {
        if (!bay.is_object()) continue;
        const std::optional<std::string> name = Text(bay, "name");
        if (!name) continue;
        Tile tile;
        tile.bay = name;
        tile.bayPort = Text(bay, "port").value_or("");
        tiles.push_back(tile);
    }
    // False also when the array is present but holds no named bay.
    m_bays = !tiles.empty();
    // Tiles already there (events before this one) stay, after the bays.
    for (Tile& tile : m_tiles)
        if (!tile.bay || std::none_of(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.bay == tile.bay; }))
            tiles.push_back(std::move(tile));
    m_tiles = std::move(tiles);
}

// Takes the larger time, so an event stamped earlier than one already seen never moves the clock
// back.
void StationView::At(const station::StationTime& time) { m_sinceStart = std::max(m_sinceStart, time.sinceStart); }

void StationView::Apply(const station::StationEvent& event) {
    // The clock moves on for every event, even one whose body is then ignored.
    At(event.time);
    const Json& body = event.body;
    if (!body.is_object()) return;
    const std::string kind = Text(body, "event").value_or("");
    if (kind == "watching") {
        Watching(body);
        return;
    }
    if (kind == "stopping") {
        m_phase = "stopping";
        // A negative or missing count leaves the earlier one in place.
        if (const auto running = Number(body, "running"); running && *running >= 0)
            m_stoppingRunning = static_cast<std::size_t>(*running);
        return;
    }
    if (kind == "summary") {
        m_phase = "ended";
        if (const auto code = Number(body, "exitCode")) m_exitCode = static_cast<int>(*code);
        return;
    }

    if (kind == "left") {
        // Looks up without creating: a "left" for an unknown tile changes nothing.
        Tile* tile = TileFor(body, false);
        // Only the programmer the tile shows: another may have been plugged into the bay since.
        if (tile == nullptr || tile->id != Text(body, "id")) return;
        if (tile->bay)
            Empty(*tile);
        else
            m_tiles.erase(m_tiles.begin() + (tile - m_tiles.data()));
        return;
    }
    static const char* const kProgrammerEvents[] = {"queued", "busy",   "not-a-bay", "device",
                                                    "progress", "status", "warning", "result"};
    // Kinds outside this list and the ones handled above change nothing.
    if (std::none_of(std::begin(kProgrammerEvents), std::end(kProgrammerEvents),
                     [&](const char* name) { return kind == name; }))
        return;
    Tile* tile = TileFor(body, true);
    // No tile when the event names neither a bay nor an id.
    if (tile == nullptr) return;
    if (kind == "queued" || kind == "busy" || kind == "not-a-bay" || kind == "device") {
        if (tile->id != Text(body, "id")) {  // another programmer in this bay now
            // Emptying first stops the previous programmer's serial number, port and node
            // surviving through Take's keep-old-value rule.
            Empty(*tile);
        }
        Take(*tile, body);
        tile->percent.reset();
        tile->remainingMs.reset();
        tile->outcome.reset();
        // A "device" event keeps the last status line; the other three clear it.
        if (kind != "device") tile->detail.reset();
        if (kind == "queued")
            Show(*tile, "waiting", Tone::Working, "Waiting");
        else if (kind == "busy")
            Show(*tile, "busy", Tone::Warn, "Busy", "Another program is using it - taken once it is free");
        else if (kind == "not-a-bay")
            Show(*tile, "not-a-bay", Tone::Muted, "Not a bay", "Not used here - plug it into a bay");
        else
            Show(*tile, "starting", Tone::Working, "Starting");
        return;
    }
    if (kind == "progress") {
        const std::string phase = Text(body, "phase").value_or("");
        static const std::pair<const char*, const char*> kPhases[] = {
            {"reading", "Reading"}, {"sending", "Sending"}, {"verifying", "Verifying"}};
        const auto named = std::find_if(std::begin(kPhases), std::end(kPhases),
                                        [&](const auto& entry) { return phase == entry.first; });
        // A progress event with an unknown phase is dropped whole, leaving the tile as it was.
        if (named == std::end(kPhases)) return;
        // Fills in the programmer only when the tile has none yet, such as a tile this event just
        // created.
        if (!tile->id) Take(*tile, body);
        Show(*tile, named->first, Tone::Working, named->second);
        tile->outcome.reset();
        const auto percent = Number(body, "percent");
        // Clamped to 0..100: a reported 130 shows 100, a reported -5 shows 0.
        tile->percent = percent ? std::optional<int>(static_cast<int>(std::clamp<std::int64_t>(*percent, 0, 100)))
                                : std::nullopt;
        tile->remainingMs = Number(body, "remainingMs");
        // A negative estimate is shown as none.
        if (tile->remainingMs && *tile->remainingMs < 0) tile->remainingMs.reset();
        return;
    }
    if (kind == "status" || kind == "warning") {
        // An event without text keeps the previous detail.
        if (const auto text = Text(body, "text")) tile->detail = text;
        return;
    }
    // result
    const std::string outcome = Text(body, "outcome").value_or("unexpected");
    ResultWords words = WordsForResult(outcome, Flag(body, "updateEnabled"));
    Take(*tile, body);
    // Counted through the station's own run-end rules, so the page's counts agree with the
    // station's summary.
    m_counts.Add(station::RunEndOf(body));
    tile->outcome = outcome;
    tile->remainingMs.reset();
    // Other outcomes keep the last progress percent, which shows where the run stopped.
    if (words.state == "updated" || words.state == "up-to-date") tile->percent = 100;
    // A warning wins over a status line; with neither, the detail from earlier events stays.
    if (const auto warning = Text(body, "warning"))
        tile->detail = warning;
    else if (const auto status = Text(body, "status"))
        tile->detail = status;
    Show(*tile, std::move(words.state), words.tone, std::move(words.text), std::move(words.action));
}

std::optional<double> StationView::RatePerHour() const {
    using Seconds = std::chrono::duration<double>;
    const double seconds = std::chrono::duration_cast<Seconds>(m_sinceStart).count();
    // Example: 30 programmers done after 1800 seconds gives 30 * 3600 / 1800 = 60.0 per hour.
    if (seconds < 60.0) return std::nullopt;
    return static_cast<double>(m_counts.Done()) * 3600.0 / seconds;
}

Json StationView::Snapshot() const {
    Json station;
    station["name"] = m_name;
    station["software"] = m_software;
    station["update"] = OrNull(m_update);
    station["state"] = m_phase;
    station["stoppingRunning"] = OrNull(m_stoppingRunning);
    station["exitCode"] = OrNull(m_exitCode);
    station["sinceStartMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(m_sinceStart).count();
    station["bays"] = m_bays;

    Json counts;
    counts["updated"] = m_counts.updated;
    counts["upToDate"] = m_counts.upToDate;
    counts["needsUpdate"] = m_counts.needsUpdate;
    counts["failed"] = m_counts.failed;
    counts["stopped"] = m_counts.stopped;

    Json tiles = Json::array();
    for (const Tile& tile : m_tiles) {
        // Another tile shows the same id: the page tells them apart by their ports.
        const bool sharedId = tile.id && std::count_if(m_tiles.begin(), m_tiles.end(), [&](const Tile& other) {
                                             return other.id == tile.id;
                                         }) > 1;
        Json object;
        object["bay"] = OrNull(tile.bay);
        object["bayPort"] = tile.bayPort;
        object["id"] = OrNull(tile.id);
        object["serialNumber"] = tile.serialNumber;
        object["portPath"] = tile.portPath;
        object["node"] = tile.node;
        object["sharedId"] = sharedId;
        object["state"] = tile.state;
        object["tone"] = ToneName(tile.tone);
        object["text"] = tile.text;
        object["action"] = OrNull(tile.action);
        object["percent"] = OrNull(tile.percent);
        object["remainingMs"] = OrNull(tile.remainingMs);
        object["outcome"] = OrNull(tile.outcome);
        object["detail"] = OrNull(tile.detail);
        tiles.push_back(std::move(object));
    }

    Json snapshot;
    snapshot["station"] = std::move(station);
    snapshot["counts"] = std::move(counts);
    const std::optional<double> rate = RatePerHour();
    // Rounds to one decimal, half up (the rate is never negative): 12.345 gives 123.45 + 0.5 =
    // 123.95, cut to 123, which is 12.3.
    snapshot["ratePerHour"] = rate ? Json(static_cast<double>(static_cast<std::int64_t>(*rate * 10.0 + 0.5)) / 10.0)
                                   : Json(nullptr);
    snapshot["tiles"] = std::move(tiles);
    return snapshot;
}

}  // namespace zel::serve
