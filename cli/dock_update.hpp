#pragma once
// One dock's update among several (update --all, watch): the window's arrival, decision and
// automatic start through the core's update session, with the dock's lines on the shared board
// and its entries in the log tagged with its short name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "all_docks.hpp"
#include "dock_flash.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_options.hpp"

namespace velkorctl {

// What the command line says about an update (update --all, watch); unset options take the
// saved settings, as with update.
struct UpdateFlags {
    std::string config = velkor::kConfigPath;
    std::optional<std::string> image;  // the optional firmware instead of the embedded one
    std::optional<bool> force, powerOff, reset, fast, pipeline;
    bool verify = false;
    bool json = false;
};

// Everything every dock's update shares, read once.
struct UpdatePlan {
    velkor::Settings settings;
    std::optional<velkor::UpdateImage> image;
    std::string imageSource;
    velkor::UpdateOptions options;
    bool verify = false;
    std::string orgPower;  // the expected maximum power's caption
    // repair --all: only a dock whose controller starts no firmware is written (every dock with
    // force), all of it, and reset; the others are refused.
    bool repair = false;
    bool force = false;
    // Who holds each dock's lock meanwhile, as other programs are told.
    std::string holder = "velkorctl update";
};

// The settings and the image, checked before any dock is touched. On failure prints one line
// on stderr and returns the exit code; else kExitOk.
int LoadUpdatePlan(const UpdateFlags& flags, UpdatePlan* plan);

// repair --all: the plan of update --all in repair mode (see UpdatePlan::repair).
int RepairAllDocks(const UpdateFlags& flags);

struct DockUpdateOutcome {
    // completed, not-needed, power-mismatch, failed, not-opened, verify-failed, busy (another
    // program holds the dock: its line names it), not-locked, interrupted (a signal: stopped
    // at a safe point or before any write), controller-silent; for a repair also
    // repair-refused (the controller answers)
    std::string result;
    int exitCode = 0;
    std::string versionBefore;                // empty: unknown
    std::optional<std::string> versionAfter;  // read after the reset; none without one
    std::string powerBefore;
    std::int64_t durationMs = 0;
    std::vector<std::string> lines;     // the window's message lines of this dock
    std::vector<std::string> warnings;  // boxes shown
    std::optional<AfterUpdateCheck> verify;

    bool Updated() const { return result == "completed"; }
    bool Current() const { return result == "not-needed"; }
};

// Updates the dock of work as the window's automatic update would. With showLines its message
// lines go to the board as they come; its progress always does.
DockUpdateOutcome UpdateDock(DockWork& work, const UpdatePlan& plan, bool showLines);

// The dock's result as one JSON object (a line of update --all --json and watch --json).
nlohmann::ordered_json DockUpdateJson(const DockWork& work, const UpdatePlan& plan,
                                      const DockUpdateOutcome& outcome);

// The dock's result as one line for people: "updated 1.11.9_00.01 -> 1.12.0_02.16 in 9.8 s".
std::string DockUpdateLine(const UpdatePlan& plan, const DockUpdateOutcome& outcome);

// What the window's second completion text adds, as a line of its own before the result.
inline constexpr const char* kPowerCycleHint =
    "Please turn off the power and remove the device, then turn on the power and plug in the "
    "device to reset the device.";

// Two requests in flight (--pipeline): a dock's bridge may not take a second request while it
// answers one, and lock-step is what every dock has been updated with. After a failed update
// of command ("velkorctl update"): how to run it without.
std::string PipelineOffHint(const std::string& command);
// Before a pipelined update of the dock of key: a line when one failed on it before (the
// dock's mark), else empty.
std::string PipelineFailedBefore(const velkor::DockKey& key, bool pipeline,
                                 const std::string& command);
// After a pipelined update: a failure marks the dock, a completed update clears the mark.
void RememberPipelineOutcome(const velkor::DockKey& key, bool pipeline, bool failed,
                             bool completed);

// update --all: every dock present, in parallel. Returns kExitOk only when every dock was
// updated or needed no update; kExitNoDock when none is present; kExitInterrupted when a
// signal stopped a dock's update; else kExitSomeDocksFailed.
int UpdateAllDocks(const UpdateFlags& flags);

}  // namespace velkorctl
