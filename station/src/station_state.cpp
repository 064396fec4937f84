/*
 * Holds the station's picture of its docks: a tile per dock id, running totals and a bounded list
 * of results, rendered on request as JSON or metrics text. DockArrived ties a slot to an id; the
 * figures, progress and finish of that run then find their tile through the slot, and finishing
 * unties it, so later reports for the slot are ignored until the next arrival. One mutex guards
 * the shared state. Each recorded change raises a counter and wakes the callers of WaitForChange,
 * who can then render again.
 */
#include "velkor/station/station_state.hpp"

#include <algorithm>
#include <chrono>

#include "velkor/station/metrics_text.hpp"

namespace velkor::station {
namespace {

// Update durations in seconds: a dock takes tens of seconds, a refused one a moment.
const std::vector<double> kDurationBounds = {1, 2, 5, 10, 20, 30, 45, 60, 90, 120, 300};

}  // namespace

// The buckets match kDurationBounds index for index, which the loop in DockFinished relies on.
StationState::StationState(Config config)
    : config_(std::move(config)), durationBuckets_(kDurationBounds.size(), 0) {
    // The common results are there from the start, at zero, so that rates see their first one.
    for (const char* r : {"completed", "not-needed", "failed"})
        byResult_[r] = 0;
}

// Call with mutex_ held: WaitForChange tests the counter under the same mutex, so no change can
// slip in between its test and its sleep.
void StationState::Changed() {
    ++changes_;
    changed_.notify_all();
}

void StationState::DockArrived(int slot, const nlohmann::ordered_json& identity) {
    const std::lock_guard lock(mutex_);
    const std::string id = identity.value("id", std::string());
    // An id enters order_ once, so a dock that comes back keeps its place in the list.
    if (tiles_.find(id) == tiles_.end())
        order_.push_back(id);
    Tile& t = tiles_[id];
    // Starts the tile over, so that the result and progress of an earlier run don't show in the
    // new one.
    t = Tile{};
    t.identity = identity;
    t.phaseStartMs = config_.nowMs();
    idOfSlot_[slot] = id;
    Changed();
}

void StationState::DockFigures(int slot, const std::string& versionBefore) {
    const std::lock_guard lock(mutex_);
    const auto s = idOfSlot_.find(slot);
    if (s == idOfSlot_.end())
        return;
    tiles_[s->second].versionBefore = versionBefore;
    Changed();
}

void StationState::DockProgress(int slot, const std::string& phase, std::uint64_t done,
                                std::uint64_t total) {
    const std::lock_guard lock(mutex_);
    const auto s = idOfSlot_.find(slot);
    if (s == idOfSlot_.end())
        return;
    Tile& t = tiles_[s->second];
    t.state = "updating";
    // A count that falls within the same phase also restarts the measurement: after 100, a report
    // of 40 makes 40 the new base.
    if (t.phase != phase || done < t.done) {
        // A new phase measures its speed from its own start.
        t.phase = phase;
        t.phaseStartMs = config_.nowMs();
        t.phaseStartDone = done;
    }
    t.done = done;
    t.total = total;
    Changed();
}

void StationState::DockFinished(int slot, const nlohmann::ordered_json& result,
                                const std::string& line, const std::string& reason) {
    const std::lock_guard lock(mutex_);
    const auto s = idOfSlot_.find(slot);
    if (s == idOfSlot_.end())
        return;
    Tile& t = tiles_[s->second];
    // Erasing invalidates s but not t, which refers into tiles_. It also takes the dock out of the
    // in-progress count.
    idOfSlot_.erase(s);
    const std::string r = result.value("result", std::string());
    // Any other result, a missing one included, counts as failed.
    t.state = r == "completed" ? "updated" : r == "not-needed" ? "current" : "failed";
    t.result = result;
    t.line = line;
    t.reason = reason;
    if (t.state == "updated")
        ++updated_;
    else if (t.state == "current")
        ++current_;
    else {
        ++failed_;
        failedDocks_.push_back(result.value("dock", std::string()));
    }
    // Counted under its own text, unlike the tile's state: "aborted" would raise failed_ but get
    // its own entry here, not add to "failed".
    ++byResult_[r];
    const double seconds = static_cast<double>(result.value("duration_ms", std::int64_t{0})) / 1000;
    // Buckets are cumulative: a run of 25 s adds one to each bound from 30 to 300 and none to 1
    // through 20. A run of 400 s is in no bucket, only in the sum and count.
    for (std::size_t i = 0; i < kDurationBounds.size(); ++i)
        durationBuckets_[i] += seconds <= kDurationBounds[i];
    durationSum_ += seconds;
    ++durationCount_;

    nlohmann::ordered_json kept = result;
    kept["line"] = line;
    kept["reason"] =
        reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reason);
    kept["finished_at"] = config_.unixSeconds();
    results_.push_back(std::move(kept));
    // Drops the oldest first; the totals still include what is dropped here.
    while (results_.size() > config_.keptResults)
        results_.pop_front();
    Changed();
}

// Goes by id, since the slot may already be untied. The tile stays listed as not present, and a
// dock removed during its update counts as in progress until DockFinished. A repeated removal
// wakes nobody.
void StationState::DockRemoved(const std::string& id) {
    const std::lock_guard lock(mutex_);
    const auto it = tiles_.find(id);
    if (it == tiles_.end() || !it->second.present)
        return;
    it->second.present = false;
    Changed();
}

void StationState::Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    Changed();
}

// The caller holds mutex_ and passes one time for all tiles, so their speeds refer to the same
// moment.
nlohmann::ordered_json StationState::TileJson(const Tile& t, std::int64_t now) const {
    nlohmann::ordered_json j = t.identity;
    j["state"] = t.state;
    j["present"] = t.present;
    // Read at arrival; a run that ended before reading it may have none (null).
    j["version_before"] = nullptr;
    if (!t.versionBefore.empty())
        j["version_before"] = t.versionBefore;
    else if (t.result.is_object() && t.result.contains("version_before"))
        j["version_before"] = t.result["version_before"];
    if (t.state == "updating") {
        nlohmann::ordered_json p;
        p["phase"] = t.phase;
        p["done"] = t.done;
        p["total"] = t.total;
        // Rounds down, so 999 of 1000 gives 99; an unknown total of 0 gives 0 instead of a
        // division by zero.
        p["percent"] = t.total > 0 ? static_cast<int>(t.done * 100 / t.total) : 0;
        // Speed once half a second of the phase has passed: before, it says nothing yet.
        const std::int64_t ms = now - t.phaseStartMs;
        p["bytes_per_second"] = nullptr;
        p["seconds_left"] = nullptr;
        // Progress since the base also keeps the rate above zero for the division below. From 1000
        // to 5000 bytes in 2000 ms is 2000 per second; with a total of 10000, the remaining 5000
        // take 2.5 s, shown as 3.
        if (ms >= 500 && t.done > t.phaseStartDone) {
            const double rate =
                static_cast<double>(t.done - t.phaseStartDone) * 1000.0 / static_cast<double>(ms);
            p["bytes_per_second"] = static_cast<std::int64_t>(rate);
            // The counts are unsigned, so a total below done would wrap to a huge remainder; the
            // estimate stays null then.
            if (t.total >= t.done)
                p["seconds_left"] =
                    static_cast<std::int64_t>(static_cast<double>(t.total - t.done) / rate + 0.5);
        }
        j["progress"] = p;
    } else {
        j["progress"] = nullptr;
    }
    j["line"] = t.line;
    j["reason"] =
        t.reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t.reason);
    j["last_result"] = t.result;
    return j;
}

// Takes no lock itself: DocksJson and ResultsJson call it with mutex_ held, so the summary agrees
// with the list beside it.
nlohmann::ordered_json StationState::SummaryJson() const {
    nlohmann::ordered_json s;
    s["updated"] = updated_;
    s["already_current"] = current_;
    s["failed"] = failed_;
    s["failed_docks"] = failedDocks_;
    s["in_progress"] = idOfSlot_.size();
    s["version"] = config_.version;
    s["started_at"] = config_.startUnixSeconds;
    s["stopped"] = closed_;
    return s;
}

nlohmann::ordered_json StationState::DocksJson() const {
    const std::lock_guard lock(mutex_);
    const std::int64_t now = config_.nowMs();
    nlohmann::ordered_json docks = nlohmann::ordered_json::array();
    // The lookup can't fail: DockArrived adds an id to order_ and tiles_ together, and neither is
    // ever erased from.
    for (const std::string& id : order_)
        docks.push_back(TileJson(tiles_.at(id), now));
    nlohmann::ordered_json j;
    j["summary"] = SummaryJson();
    j["docks"] = std::move(docks);
    return j;
}

nlohmann::ordered_json StationState::ResultsJson() const {
    const std::lock_guard lock(mutex_);
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    // Newest first, as the page's table lists them.
    for (auto it = results_.rbegin(); it != results_.rend(); ++it)
        results.push_back(*it);
    nlohmann::ordered_json j;
    j["summary"] = SummaryJson();
    j["results"] = std::move(results);
    return j;
}

std::string StationState::MetricsText() const {
    const std::lock_guard lock(mutex_);
    // Qualified because inside this method the bare name means the method itself.
    velkor::station::MetricsText m;
    m.Family("velkor_station_updates_total", "counter", "Docks the station handled, by result.");
    for (const auto& [result, n] : byResult_)
        m.Sample("velkor_station_updates_total", {{"result", result}}, static_cast<double>(n));
    m.Family("velkor_station_update_duration_seconds", "histogram",
             "Time from a dock's arrival to its result.");
    m.Histogram("velkor_station_update_duration_seconds", kDurationBounds, durationBuckets_,
                durationSum_, durationCount_);
    m.Family("velkor_station_docks_in_progress", "gauge", "Docks being updated now.");
    m.Sample("velkor_station_docks_in_progress", {}, static_cast<double>(idOfSlot_.size()));
    m.Family("velkor_station_info", "gauge", "The station's program version.");
    m.Sample("velkor_station_info", {{"version", config_.version}}, 1);
    m.Family("velkor_station_start_time_seconds", "gauge",
             "When the station started, in seconds since the Unix epoch.");
    m.Sample("velkor_station_start_time_seconds", {},
             static_cast<double>(config_.startUnixSeconds));
    return m.Text();
}

std::uint64_t StationState::Changes() const {
    const std::lock_guard lock(mutex_);
    return changes_;
}

// Returns at once if the counter already differs from seen, so a change made between two calls
// isn't missed; pass the returned value next time. A timeout returns seen unchanged. After Close
// it no longer waits at all, so a loop around it has to check Closed().
std::uint64_t StationState::WaitForChange(std::uint64_t seen, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return changes_ != seen || closed_; });
    return changes_;
}

bool StationState::Closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

std::string SafeJsonText(const nlohmann::ordered_json& j) {
    // These characters occur only inside strings in JSON text, where \u escapes mean the same.
    const std::string text =
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

}  // namespace velkor::station
