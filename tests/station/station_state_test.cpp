// The station's state as its JSON and metrics show it, on a clock the test moves.
#include <gtest/gtest.h>

#include "velkor/station/metrics_text.hpp"
#include "velkor/station/station_state.hpp"

namespace velkor::station {
namespace {

// Checks the state without a server: a test reports arrivals, progress, results and removals, then
// compares the JSON or metrics text the state makes of them. Arrivals carry both a run number,
// used by the later calls of that run, and a dock's id, which ties a dock plugged in again to its
// old tile. Time moves only when a test assigns to the clock, so speeds and durations come out
// exact. The JSON is asked for again after each change, since a copy taken earlier does not follow
// the state.
class State : public ::testing::Test {
protected:
    static StationState::Config Config(std::int64_t* now) {
        StationState::Config c;
        c.version = "0.2.0";
        c.startUnixSeconds = 1'790'000'000;
        c.nowMs = [now] { return *now; };
        c.unixSeconds = [] { return std::int64_t{1'790'000'060}; };
        // Small on purpose: three results are already enough to push out the oldest.
        c.keptResults = 2;
        return c;
    }
    // Leaves out the path and port path and gives a null serial, so the state has to cope with an
    // identity that is only partly known.
    static nlohmann::ordered_json Id(const std::string& id, const std::string& dock) {
        return {{"id", id}, {"dock", dock}, {"serial", nullptr}};
    }
    static nlohmann::ordered_json Result(const std::string& dock, const std::string& r, int ms) {
        return {{"dock", dock}, {"result", r}, {"duration_ms", ms}};
    }
    // Declared before the state, which is given its address and reads the time through it.
    std::int64_t now = 0;
    StationState state{Config(&now)};
};

TEST_F(State, ProgressTellsSpeedAndTimeLeftOfItsPhase) {
    state.DockArrived(7, Id("a", "dock0"));
    state.DockProgress(7, "erasing", 10, 10);
    // The new phase starts at 5 s, and its speed must be measured from there. Counted from the
    // dock's arrival, the 80'000 bytes below would be spread over 7 s and give about 11'400 bytes
    // per second instead of 40'000.
    now = 5'000;
    state.DockProgress(7, "writing region 1", 0, 200'000);
    now = 5'400;
    state.DockProgress(7, "writing region 1", 20'000, 200'000);
    auto p = state.DocksJson()["docks"][0]["progress"];
    // 20'000 of 200'000 bytes. The share is known at once, while a speed taken over only 0.4 s is
    // held back as null.
    EXPECT_EQ(p["percent"], 10);
    EXPECT_TRUE(p["bytes_per_second"].is_null());  // too early to say
    now = 7'000;  // 80 000 bytes in 2 s of this phase: 40 000 B/s, 120 000 left: 3 s
    state.DockProgress(7, "writing region 1", 80'000, 200'000);
    p = state.DocksJson()["docks"][0]["progress"];
    EXPECT_EQ(p["phase"], "writing region 1");
    EXPECT_EQ(p["percent"], 40);
    EXPECT_EQ(p["bytes_per_second"], 40'000);
    EXPECT_EQ(p["seconds_left"], 3);
}

// A tile waits from the dock's arrival to its update's first progress, and shows the version
// the dock had from the moment its figures are read, not only once its result is in.
TEST_F(State, TileWaitsThenUpdatesWithItsVersionBefore) {
    state.DockArrived(1, Id("a", "dock0"));
    auto tile = state.DocksJson()["docks"][0];
    EXPECT_EQ(tile["state"], "waiting");
    EXPECT_TRUE(tile["version_before"].is_null());
    EXPECT_TRUE(tile["progress"].is_null());
    // A waiting dock already counts as in progress, although no phase has begun.
    EXPECT_EQ(state.DocksJson()["summary"]["in_progress"], 1);
    state.DockFigures(1, "1.11.9_00.01");
    EXPECT_EQ(state.DocksJson()["docks"][0]["version_before"], "1.11.9_00.01");
    EXPECT_EQ(state.DocksJson()["docks"][0]["state"], "waiting");
    state.DockProgress(1, "erasing", 1, 10);
    tile = state.DocksJson()["docks"][0];
    EXPECT_EQ(tile["state"], "updating");
    EXPECT_EQ(tile["version_before"], "1.11.9_00.01");
    EXPECT_EQ(tile["progress"]["phase"], "erasing");
    // Figures of a run that already ended change nothing.
    state.DockFinished(1, Result("dock0", "completed", 9'000), "updated", "");
    state.DockFigures(1, "9.9.9");
    // The result above carried no version, so the tile keeps the one its figures gave, and the
    // late "9.9.9" does not replace it.
    EXPECT_EQ(state.DocksJson()["docks"][0]["version_before"], "1.11.9_00.01");
    // A run refused before the dock was read has no version before.
    state.DockArrived(2, Id("b", "dock1"));
    auto busy = Result("dock1", "busy", 10);
    // Here the result names the version outright as null, unlike the earlier one, which lacked the
    // entry.
    busy["version_before"] = nullptr;
    state.DockFinished(2, busy, "FAILED", "another program holds the dock");
    EXPECT_TRUE(state.DocksJson()["docks"][1]["version_before"].is_null());
}

TEST_F(State, ResultsCountAndTilesKeepTheirLastResult) {
    state.DockArrived(1, Id("a", "dock0"));
    state.DockArrived(2, Id("b", "dock1"));
    state.DockArrived(3, Id("c", "dock2"));
    // The three outcomes fall into three different counts: "completed" into updated, "not-needed"
    // into already_current and "power-mismatch" into failed, where the dock is also listed by
    // name.
    state.DockFinished(1, Result("dock0", "completed", 30'000), "updated", "");
    state.DockFinished(2, Result("dock1", "power-mismatch", 500), "FAILED",
                       "WARNING: the dock's power differs");
    state.DockFinished(3, Result("dock2", "not-needed", 200), "already current", "");
    // Removal goes by the dock's id, not by its run number. The tile stays with its result and is
    // only marked as no longer present.
    state.DockRemoved("b");
    const auto d = state.DocksJson();
    const auto& s = d["summary"];
    EXPECT_EQ(s["updated"], 1);
    EXPECT_EQ(s["already_current"], 1);
    EXPECT_EQ(s["failed"], 1);
    EXPECT_EQ(s["failed_docks"], nlohmann::json::array({"dock1"}));
    EXPECT_EQ(s["in_progress"], 0);
    ASSERT_EQ(d["docks"].size(), 3u);
    EXPECT_EQ(d["docks"][1]["state"], "failed");
    EXPECT_EQ(d["docks"][1]["present"], false);
    EXPECT_EQ(d["docks"][1]["reason"], "WARNING: the dock's power differs");
    // The dock plugged in again is the same tile, waiting again.
    state.DockArrived(4, Id("b", "dock1"));
    EXPECT_EQ(state.DocksJson()["docks"].size(), 3u);
    EXPECT_EQ(state.DocksJson()["docks"][1]["state"], "waiting");
    // Two results kept here, newest first.
    const auto r = state.ResultsJson()["results"];
    // Three docks finished but two results are kept, so dock0, the first to finish, has dropped
    // out. The failed result of dock1 stays in the list even though its tile is waiting again.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["dock"], "dock2");
    EXPECT_EQ(r[1]["dock"], "dock1");
    EXPECT_EQ(r[1]["reason"], "WARNING: the dock's power differs");
}

TEST_F(State, MetricsInTheTextFormat) {
    state.DockArrived(1, Id("a", "dock0"));
    state.DockArrived(2, Id("b", "dock1"));
    state.DockArrived(3, Id("c", "dock2"));
    // 25 s falls between the limits 20 and 30, and 1.5 s between 1 and 2. Buckets are cumulative,
    // so the count is 1 from "2" to "20" and 2 from "30" on, with a sum of 26.5. The third dock
    // never finishes and is the one in progress.
    state.DockFinished(1, Result("dock0", "completed", 25'000), "", "");
    state.DockFinished(2, Result("dock1", "completed", 1'500), "", "");
    // The whole text is compared, so the order of lines counts too. Results that have not occurred
    // yet still appear, with a count of zero.
    const std::string expected =
        "# HELP velkor_station_updates_total Docks the station handled, by result.\n"
        "# TYPE velkor_station_updates_total counter\n"
        "velkor_station_updates_total{result=\"completed\"} 2\n"
        "velkor_station_updates_total{result=\"failed\"} 0\n"
        "velkor_station_updates_total{result=\"not-needed\"} 0\n"
        "# HELP velkor_station_update_duration_seconds Time from a dock's arrival to its result.\n"
        "# TYPE velkor_station_update_duration_seconds histogram\n"
        "velkor_station_update_duration_seconds_bucket{le=\"1\"} 0\n"
        "velkor_station_update_duration_seconds_bucket{le=\"2\"} 1\n"
        "velkor_station_update_duration_seconds_bucket{le=\"5\"} 1\n"
        "velkor_station_update_duration_seconds_bucket{le=\"10\"} 1\n"
        "velkor_station_update_duration_seconds_bucket{le=\"20\"} 1\n"
        "velkor_station_update_duration_seconds_bucket{le=\"30\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"45\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"60\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"90\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"120\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"300\"} 2\n"
        "velkor_station_update_duration_seconds_bucket{le=\"+Inf\"} 2\n"
        "velkor_station_update_duration_seconds_sum 26.5\n"
        "velkor_station_update_duration_seconds_count 2\n"
        "# HELP velkor_station_docks_in_progress Docks being updated now.\n"
        "# TYPE velkor_station_docks_in_progress gauge\n"
        "velkor_station_docks_in_progress 1\n"
        "# HELP velkor_station_info The station's program version.\n"
        "# TYPE velkor_station_info gauge\n"
        "velkor_station_info{version=\"0.2.0\"} 1\n"
        "# HELP velkor_station_start_time_seconds When the station started, in seconds since "
        "the Unix epoch.\n"
        "# TYPE velkor_station_start_time_seconds gauge\n"
        "velkor_station_start_time_seconds 1790000000\n";
    EXPECT_EQ(state.MetricsText(), expected);
}

TEST(Metrics, LabelValuesAndNumbersAsTheFormatWritesThem) {
    // Each pair holds the raw text and its escaped form. A quote, a backslash or a line break left
    // as it is would end the label early or break the line-based format.
    const std::pair<const char*, const char*> labels[] = {
        {"plain", "plain"},
        {"a\"quote", "a\\\"quote"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
    };
    for (const auto& [in, out] : labels)
        EXPECT_EQ(MetricsText::EscapeLabel(in), out);
    EXPECT_EQ(MetricsText::Number(3), "3");
    EXPECT_EQ(MetricsText::Number(0.25), "0.25");
    // Dividing by zero gives infinity in IEEE arithmetic, which the format writes as "+Inf", the
    // same text as in the label of the last histogram bucket.
    EXPECT_EQ(MetricsText::Number(1.0 / 0.0), "+Inf");
}

TEST(SafeJson, MarkupCharactersAreEscapes) {
    const nlohmann::ordered_json j = {{"s", "<b>&</b>"}};
    EXPECT_EQ(SafeJsonText(j), "{\"s\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}");
}

}  // namespace
}  // namespace velkor::station
