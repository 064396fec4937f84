#pragma once
// What a station (velkorctl watch) knows while it runs, as its page, its JSON and its metrics
// show it: one tile per dock seen, the results so far and their counts. The station's threads
// write it; the server's threads only read it. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor::station {

class StationState {
public:
    struct Config {
        std::string version;                // the station's program version
        std::int64_t startUnixSeconds = 0;  // when it started (wall clock)
        // A steady clock in milliseconds, for speeds and times left (the core's clock).
        std::function<std::int64_t()> nowMs;
        // A wall clock in seconds, for when each result came.
        std::function<std::int64_t()> unixSeconds;
        std::size_t keptResults = 100;  // the last results the station keeps
    };
    explicit StationState(Config config);

    // A dock arrived and its update starts. slot names this run of it (progress comes by slot);
    // identity holds "id" (stable across resets), "dock", "path", "serial", "port_path".
    void DockArrived(int slot, const nlohmann::ordered_json& identity);
    // The run at slot read the dock's figures: its firmware version before the update.
    void DockFigures(int slot, const std::string& versionBefore);
    // done of total in a phase of the update of the run at slot (the first one starts it).
    void DockProgress(int slot, const std::string& phase, std::uint64_t done, std::uint64_t total);
    // The run at slot ended: result is the object watch --json prints for it; line is its
    // line for people, reason the window's warning that says why it failed (or empty).
    void DockFinished(int slot, const nlohmann::ordered_json& result, const std::string& line,
                      const std::string& reason);
    // The dock was unplugged: its tile keeps its last result.
    void DockRemoved(const std::string& id);
    // The station stops: waiting readers wake and see closed.
    void Close();

    // GET /api/docks, /api/results and /metrics.
    nlohmann::ordered_json DocksJson() const;
    nlohmann::ordered_json ResultsJson() const;
    std::string MetricsText() const;

    // Each change counts one; a reader waits for a count past the one it saw.
    std::uint64_t Changes() const;
    // Waits up to timeoutMs for a change past seen (or the close); returns the count now.
    std::uint64_t WaitForChange(std::uint64_t seen, int timeoutMs) const;
    bool Closed() const;

private:
    struct Tile {
        nlohmann::ordered_json identity;
        std::string state = "waiting";  // waiting, updating, updated, current, failed
        std::string versionBefore;      // read at arrival
        bool present = true;
        std::string phase;
        std::uint64_t done = 0, total = 0;
        std::int64_t phaseStartMs = 0;
        std::uint64_t phaseStartDone = 0;
        nlohmann::ordered_json result;  // null while updating
        std::string line, reason;
    };
    nlohmann::ordered_json TileJson(const Tile& t, std::int64_t now) const;
    nlohmann::ordered_json SummaryJson() const;  // caller holds mutex_
    void Changed();                              // caller holds mutex_

    Config config_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t changes_ = 0;
    bool closed_ = false;
    std::vector<std::string> order_;                 // ids in order of first arrival
    std::map<std::string, Tile> tiles_;              // by id
    std::map<int, std::string> idOfSlot_;            // runs in progress
    std::deque<nlohmann::ordered_json> results_;     // the last ones, oldest first
    std::map<std::string, std::uint64_t> byResult_;  // every result since the start
    std::vector<std::uint64_t> durationBuckets_;     // counts at or under each bound
    double durationSum_ = 0;
    std::uint64_t durationCount_ = 0;
    int updated_ = 0, current_ = 0, failed_ = 0;
    std::vector<std::string> failedDocks_;
};

// JSON text that a page may hold inside a script or an attribute: <, > and & as \u escapes.
std::string SafeJsonText(const nlohmann::ordered_json& j);

}  // namespace velkor::station
