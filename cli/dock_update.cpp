#include "dock_update.hpp"

#include <cstdio>
#include <mutex>

#include "commands.hpp"
#include "dock_select.hpp"
#include "stop_signals.hpp"
#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/dock_marks.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/update_session.hpp"

namespace velkorctl {
namespace {

// How long a reset dock may take to come back (for its new version, or --verify).
constexpr int kBackWaitMs = 15000;
constexpr int kBackPollMs = 100;

// The session's face for one dock: its lines on the board with the dock's name before them.
class BoardFace final : public velkor::SessionOwner {
public:
    BoardFace(DockWork& work, bool showLines) : work_(work), showLines_(showLines) {}
    void SetSession(velkor::UpdateSession* session) { session_ = session; }

    void AppendMemo(const std::string& line) override {
        {
            // Covers the list alone and is released before the board is called, which locks a
            // mutex of its own; the two are never held together.
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        work_.RecordPhase(line);
        // With showLines_ off the line is still recorded and kept for the outcome.
        if (showLines_)
            work_.board().Line(work_.slot(), line);
    }
    void StatusLine(const std::string& line) override { AppendMemo(line); }
    void Progress(const velkor::UpdateProgress& p) override {
        work_.board().Progress(work_.slot(), velkor::PhaseName(p.phase), p.done, p.total);
    }
    std::int64_t Result(velkor::UpdateResult result) override {
        // This dock's thread only waits for the update, so the session is applied here.
        if (session_ != nullptr)
            session_->ApplyResult(result);
        return 0;
    }
    void ShowWarningBox(const std::string& text, const std::string& caption) override {
        {
            // The text is kept without its caption, which goes to the terminal only.
            std::lock_guard lock(mutex_);
            warnings_.push_back(text);
        }
        work_.board().ErrorLine(work_.slot(), caption + ": " + text);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> Warnings() const {
        std::lock_guard lock(mutex_);
        return warnings_;
    }
    // The same signal state that UpdateDock tests between its steps, so the session and the code
    // around it agree on a stop.
    bool StopRequested() const override { return StopSignals::Requested(); }

private:
    DockWork& work_;
    bool showLines_;
    // Set after construction, because the session needs this face before it can exist itself. The
    // pointer is not owned.
    velkor::UpdateSession* session_ = nullptr;
    // Mutable so that the const getters can lock it; they return copies, which stay valid while
    // the lists grow.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> warnings_;
};

// Swallows what the probes in VersionAfterReset would say, since several may fail before the dock
// answers.
class SilentMemo final : public velkor::MemoSink {
public:
    void AppendMemo(const std::string&) override {}
};

std::optional<std::string> VersionAfterReset(DockWork& work) {
    // Listed is not yet answering: a dock back from its reset may refuse its first queries.
    std::string version;
    const std::string path = velkor::AwaitDock(
        work.env(), work.key(), kBackWaitMs, kBackPollMs, [&](const std::string& at) {
            SilentMemo memo;
            // Fresh figures and handles for each try, so nothing from a refused query is carried
            // into the next.
            velkor::ControllerFigures figures;
            velkor::HidHandlePair pair;
            velkor::ControllerQueries queries(work.env(), memo, figures, pair, at);
            if (!queries.QueryControllerFirmware())
                return false;
            version = figures.CurrentVersionText;
            return true;
        });
    // The dock did not answer in time. The caller treats this as an unknown version and not as a
    // failed update.
    if (path.empty())
        return std::nullopt;
    return version;
}

}  // namespace

std::string PipelineOffHint(const std::string& command) {
    return "This update ran with two requests in flight (--pipeline, or Pipeline=1 under [VALUE] "
           "in config.ini). Run it again without: " +
           command + " --no-pipeline, or set Pipeline=0.";
}

std::string PipelineFailedBefore(const velkor::DockKey& key, bool pipeline,
                                 const std::string& command) {
    if (!pipeline || !velkor::DockMarked(key, velkor::kMarkPipelineFailed))
        return {};
    return "An update of this dock with two requests in flight failed before; should this one "
           "fail too, switch them off: " +
           command + " --no-pipeline, or Pipeline=0 under [VALUE] in config.ini.";
}

void RememberPipelineOutcome(const velkor::DockKey& key, bool pipeline, bool failed,
                             bool completed) {
    if (pipeline && (failed || completed))
        velkor::MarkDock(key, velkor::kMarkPipelineFailed, failed);
}

int LoadUpdatePlan(const UpdateFlags& flags, UpdatePlan* plan) {
    const velkor::IniFile file(flags.config);
    const velkor::IniStatus status = velkor::LoadSettings(file, &plan->settings);
    if (status != velkor::IniStatus::Ok) {
        PrintError(velkor::IniStatusText(status, flags.config));
        return kExitSettings;
    }
    const velkor::Settings& s = plan->settings;
    plan->options.optionalFirmware = flags.image.has_value();
    plan->options.forcedUpdate = flags.force.value_or(s.ModeForcedUpdate);
    plan->options.forcePowerOff = flags.powerOff.value_or(s.ModeForcePowerOff);
    plan->options.autoReset = flags.reset.value_or(s.AutoReset);
    plan->options.fastWrite = flags.fast.value_or(s.FastWrite);
    plan->options.pipeline = flags.pipeline.value_or(s.Pipeline);
    plan->options.autoUpdate = true;
    plan->verify = flags.verify;
    plan->orgPower = velkor::MaxPowerText(s.MaximumPower);

    velkor::BinData bytes;
    if (flags.image) {
        plan->imageSource = *flags.image;
        if (bytes.LoadFromFile(*flags.image) == 0) {
            PrintError("載入Bin檔失敗! (" + *flags.image + ")");
            return kExitNoImage;
        }
    } else {
        plan->imageSource = "embedded image " + std::to_string(s.PcbNumberId);
        if (bytes.LoadFromResource(velkor::CurrentModuleFileName(), s.PcbNumberId) == 0) {
            PrintError("Failed to load update data! (no embedded image with id " +
                       std::to_string(s.PcbNumberId) + ")");
            return kExitNoImage;
        }
    }
    std::vector<std::string> problems;
    plan->image = velkor::UpdateImage::Parse(bytes.Data(), bytes.Size(), &problems);
    if (!plan->image) {
        std::string reason = "image refused:";
        for (const auto& p : problems)
            reason += " " + p + ";";
        reason.pop_back();
        PrintError(reason);
        return kExitInvalidImage;
    }
    return kExitOk;
}

DockUpdateOutcome UpdateDock(DockWork& work, const UpdatePlan& plan, bool showLines) {
    velkor::Clock& clock = *work.env().clock;
    const auto started = clock.now();
    DockUpdateOutcome out;
    BoardFace face(work, showLines);
    auto finish = [&](std::string result, int exitCode) {
        work.board().Finished(work.slot());
        out.result = std::move(result);
        out.exitCode = exitCode;
        out.lines = face.Lines();
        out.warnings = face.Warnings();
        const auto boxes = work.BoxesShown();
        out.warnings.insert(out.warnings.end(), boxes.begin(), boxes.end());
        out.durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
        return out;
    };

    // Held to the end, the wait for a reset dock and its read-back included.
    std::string heldBy, lockError;
    const std::optional<velkor::DockLock> lock =
        velkor::DockLock::TryTake(work.key(), plan.holder, &heldBy, &lockError);
    if (!lock) {
        face.AppendMemo(velkor::DockBusyWarning(heldBy, lockError));
        return lockError.empty() ? finish("busy", kExitDockBusy)
                                 : finish("not-locked", kExitDockUnavailable);
    }

    velkor::UpdateSession session(work.env(), face);
    face.SetSession(&session);
    session.PcbNumberId = plan.settings.PcbNumberId;
    session.ExpectedVersion = plan.settings.ExpectedVersion;
    session.ImageMap = &plan.image->map();

    // A signal before the writes: the dock is left as it is.
    auto stopped = [&] {
        face.AppendMemo(kTextStoppedBeforeWriting);
        return finish("interrupted", kExitInterrupted);
    };
    if (StopSignals::Requested())
        return stopped();

    // The arrival: power, then version and flash map.
    session.Arrive(work.dock().info.path);
    const velkor::ControllerFigures& figures = session.Figures;
    out.versionBefore = figures.CurrentVersionText;
    out.powerBefore = velkor::CurrentMaxPowerCaption(figures.CurrentMaxPower, "");
    work.board().Figures(work.slot(), out.versionBefore);
    if (StopSignals::Requested())
        return stopped();

    if (plan.repair) {
        // As repair does for one dock: a controller that answers boots a firmware.
        if (!session.ControllerSilent && !plan.force) {
            face.AppendMemo(
                "WARNING: the dock's controller answers: use update (or repair "
                "--force)");
            return finish("repair-refused", kExitRepairRefused);
        }
    } else if (session.ControllerSilent) {
        face.AppendMemo(kTextControllerSilent);
        return finish("controller-silent", kExitControllerSilent);
    } else {
        const velkor::UpdateDecision decision =
            session.Decide(plan.options, plan.orgPower, out.powerBefore);
        if (decision == velkor::UpdateDecision::PowerMismatch)
            return finish("power-mismatch", kExitUpdateRefused);
        if (decision == velkor::UpdateDecision::FlashUnchecked)
            return finish("flash-unchecked", kExitFlashReadFailed);
        if (decision == velkor::UpdateDecision::NotNeeded)
            return finish("not-needed", kExitOk);
    }

    if (StopSignals::Requested())
        return stopped();
    const bool pipeline = plan.options.pipeline && !plan.repair;
    if (const std::string before = PipelineFailedBefore(work.key(), pipeline, plan.holder);
        !before.empty())
        face.AppendMemo(before);
    velkor::UpdateSession::StartRequest start;
    start.image = &*plan.image;
    start.options = plan.options;
    start.options.repair = plan.repair;
    start.orgMaxPowerCaption = plan.orgPower;
    start.currentMaxPowerCaption = out.powerBefore;
    if (session.StartUpdate(start) != velkor::UpdateSession::Start::Started) {
        session.CloseHandles();
        return finish("not-opened", kExitDockUnavailable);
    }
    session.WaitForUpdateThread();  // everything lent stays alive until it is gone
    session.CloseHandles();
    work.board().Finished(work.slot());

    if (session.FinalResult() != velkor::UpdateResult::Succeeded) {
        face.AppendMemo(plan.repair ? kTextRepairFailed : velkor::kTextUpdateFailed);
        if (pipeline)
            face.AppendMemo(PipelineOffHint(plan.holder));
        // Stopped at a safe point, or failed while stopping: either way the signal ended it.
        if (StopSignals::Requested())
            return finish("interrupted", kExitInterrupted);
        RememberPipelineOutcome(work.key(), pipeline, true, false);
        return finish("failed", kExitUpdateFailed);
    }
    RememberPipelineOutcome(work.key(), pipeline, false, true);
    if (plan.verify) {
        // The flash is read back after the reset, if any, from this dock and no other.
        std::string path = work.dock().info.path;
        out.verify =
            VerifyDockAfterUpdate(work.env(), &path, kBackWaitMs, plan.image->data(),
                                  plan.image->size(), plan.image->map(), false, work.key());
        face.AppendMemo(out.verify->line);
        if (out.verify->exitCode != kExitOk) {
            face.AppendMemo(velkor::kTextUpdateFailed);
            return finish("verify-failed", out.verify->exitCode);
        }
    }
    if (plan.options.autoReset)
        out.versionAfter = VersionAfterReset(work);
    else
        face.AppendMemo(kPowerCycleHint);
    face.AppendMemo(plan.repair ? kTextRepairCompleted : velkor::kTextUpdateCompleted);
    return finish("completed", kExitOk);
}

nlohmann::ordered_json DockUpdateJson(const DockWork& work, const UpdatePlan& plan,
                                      const DockUpdateOutcome& out) {
    // Empty text becomes null, so a reader can tell an unknown value from a real one.
    auto optional = [](const std::string& s) {
        return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
    };
    const DockEntry& d = work.dock();
    nlohmann::ordered_json j;
    j["dock"] = work.name();
    j["path"] = d.info.path;
    j["serial"] = optional(d.info.serial_number);
    j["port_path"] = optional(d.info.port_path);
    j["result"] = out.result;
    j["exit_code"] = out.exitCode;
    j["version_before"] = optional(out.versionBefore);
    // Null in two cases: no version was read after the update, or the one read was empty.
    j["version_after"] =
        out.versionAfter ? optional(*out.versionAfter) : nlohmann::ordered_json(nullptr);
    j["expected_version"] = velkor::FormatExpectedVersion(plan.settings.ExpectedVersion);
    j["max_power_before"] = optional(out.powerBefore);
    j["duration_ms"] = out.durationMs;
    j["lines"] = out.lines;
    j["warnings"] = out.warnings;
    j["verify"] = nullptr;
    if (out.verify) {
        j["verify"] = VerifyJson(out.verify->result);
        // Replaces the line VerifyJson took from the result. They differ when no dock could be
        // read: out.verify->line then says that the dock did not come back or could not be opened.
        j["verify"]["line"] = out.verify->line;
    }
    return j;
}

std::string DockUpdateLine(const UpdatePlan& plan, const DockUpdateOutcome& out) {
    char seconds[32];
    // One decimal: 12345 ms gives "12.3 s".
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(out.durationMs) / 1000.0);
    const std::string before = out.versionBefore.empty() ? "unknown" : out.versionBefore;
    if (out.Current())
        return "already current (" + before + ")";
    if (out.Updated()) {
        // With no version read back, the expected one is shown and marked as taking effect after a
        // power cycle.
        const std::string after =
            out.versionAfter ? *out.versionAfter
                             : velkor::FormatExpectedVersion(plan.settings.ExpectedVersion) +
                                   " after a power cycle";
        return "updated " + before + " -> " + after + " in " + seconds;
    }
    // The last warning says why, when there is one.
    std::string why;
    // rfind with position 0 matches only at the start of a line. The loop runs to the end, so a
    // later warning replaces an earlier one.
    for (const std::string& line : out.lines)
        if (line.rfind("WARNING: ", 0) == 0)
            why = line;
    return "FAILED (" + out.result + ")" + (why.empty() ? "" : ": " + why) + " after " + seconds;
}

namespace {

int RunAllDocks(const UpdatePlan& plan, const UpdateFlags& flags) {
    DockAccess access(GetManyDocksOptions());
    const std::vector<DockEntry> docks = access.Docks().value_or(std::vector<DockEntry>{});
    if (docks.empty()) {
        PrintError(NoDockFoundText());
        return kExitNoDock;
    }
    // The log and its start marker, as the window's start sequence writes them.
    velkor::CLogger logger;
    OpenLog(logger);
    VELKOR_LOG_AS(logger, "FormActivate", velkor::ProgramStartLogEntry());

    DockBoard board(BoardOnStderr(flags.json));
    std::vector<std::unique_ptr<DockWork>> works;
    for (const DockEntry& d : docks)
        works.push_back(std::make_unique<DockWork>(access, logger, board, d, docks.size() > 1));
    std::vector<DockUpdateOutcome> outcomes(docks.size());
    RunInParallel(docks.size(), [&](std::size_t i) {
        outcomes[i] = UpdateDock(*works[i], plan, true);
        if (flags.json)
            board.Print(JsonText(DockUpdateJson(*works[i], plan, outcomes[i])) + "\n");
    });

    DockTally tally;
    for (std::size_t i = 0; i < docks.size(); ++i) {
        if (outcomes[i].Updated()) {
            ++tally.ok;
        } else if (outcomes[i].Current()) {
            ++tally.current;
        } else {
            ++tally.failed;
            tally.failedNames.push_back(works[i]->name());
        }
    }
    if (!flags.json)
        board.Print(SummaryLine(tally) + "\n");
    if (tally.failed == 0)
        return kExitOk;
    // A signal that stopped a dock names the run's end: the others ended as their lines say.
    for (const DockUpdateOutcome& out : outcomes)
        if (out.result == "interrupted")
            return kExitInterrupted;
    return kExitSomeDocksFailed;
}

}  // namespace

int UpdateAllDocks(const UpdateFlags& flags) {
    // Named so that it lives until the run has returned; an unnamed temporary would be gone at the
    // end of this statement.
    const StopSignals signals;
    UpdatePlan plan;
    if (const int rc = LoadUpdatePlan(flags, &plan); rc != kExitOk)
        return rc;
    return RunAllDocks(plan, flags);
}

int RepairAllDocks(const UpdateFlags& flags) {
    const StopSignals signals;
    UpdatePlan plan;
    if (const int rc = LoadUpdatePlan(flags, &plan); rc != kExitOk)
        return rc;
    plan.repair = true;
    plan.holder = "velkorctl repair";
    // In lock-step, as the repair of one dock: a dock that starts nothing is no place to try.
    plan.options.pipeline = false;
    plan.force = flags.force.value_or(false);
    plan.options.autoReset = true;
    plan.options.forcePowerOff = true;
    return RunAllDocks(plan, flags);
}

}  // namespace velkorctl
