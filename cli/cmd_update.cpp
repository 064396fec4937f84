// velkorctl update: what the window does when a dock arrives and its update starts at once,
// with no question asked. The settings and the image are read here; the arrival queries, the
// decision and the update are the core's update session, as in the window. Standard output
// carries the window's message-list lines word for word and the status area's result as the
// last line; progress goes to standard error.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "console.hpp"
#include "dock_flash.hpp"
#include "dock_select.hpp"
#include "dock_update.hpp"
#include "docks.hpp"
#include "stop_signals.hpp"
#include "terminal_owner.hpp"
#include "velkor/build_config.hpp"
#include "velkor/image/bin_data.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_session.hpp"

namespace velkorctl {
namespace {

// Updates one dock from settings to final result, or passes the flags to UpdateAllDocks under
// --all. UpdateCommand::Run wraps Execute, whose stages run in a fixed order: settings, log,
// image, dock and lock, arrival queries, decision, write and, if asked, verification. A stage that
// ends the run returns an Outcome, and Run alone turns it into the error line, the JSON object and
// the exit code. What the stages produce is kept in members, because env_, owner_ and session_
// point to one another's objects and Json reports whatever was reached before the end.
struct Options {
    std::string config = velkor::kConfigPath;
    std::string image;
    bool json = false;
    bool force = false;
    bool powerOff = true;
    bool reset = false;
    bool verify = false;
    bool fast = false;
    bool pipeline = false;
    bool all = false;
    // Valid once add_option or add_flag has returned it; count() then tells whether the user gave
    // the option, which decides between its value and the one in config.ini.
    CLI::Option* imageOpt = nullptr;
    CLI::Option* forceOpt = nullptr;
    CLI::Option* powerOffOpt = nullptr;
    CLI::Option* resetOpt = nullptr;
    CLI::Option* fastOpt = nullptr;
    CLI::Option* pipelineOpt = nullptr;
};

// How long --verify waits for a reset dock to come back.
constexpr int kVerifyWaitMs = 15000;

// Filled in the order result, exit code, error. An empty error prints no extra line, as after a
// failed write, where the message list already carries the result.
struct Outcome {
    // completed, failed, not-needed, power-mismatch, interrupted, or why nothing ran
    std::string result;
    int exitCode = kExitOk;
    std::string error;  // one line for stderr
};

// Meant for one Run per object: the stages fill the members once and do not reset them. It keeps a
// reference to the options, which therefore have to outlive it.
class UpdateCommand {
public:
    explicit UpdateCommand(const Options& o) : o_(o) {}

    int Run() {
        const StopSignals signals;
        Outcome out = Execute();
        // owner_ is still null when the settings could not be read. After a completed write this
        // is the second FinishProgress call, so that method has to stand repetition; it comes
        // first so that the error does not land on an open progress line.
        if (owner_)
            owner_->FinishProgress();
        if (!out.error.empty())
            PrintError(out.error);
        // Printed for failures too, so a consumer of --json gets one object however the run ended.
        if (o_.json)
            std::cout << JsonText(Json(out), 2) << "\n";
        return out.exitCode;
    }

private:
    // Each stage relies on the members set by the ones before it, so moving one means checking
    // what it reads. Up to StartUpdate a return leaves the flash unwritten.
    Outcome Execute() {
        // Settings, read as the window reads them.
        const velkor::IniFile file(o_.config);
        const velkor::IniStatus status = velkor::LoadSettings(file, &settings_);
        if (status != velkor::IniStatus::Ok)
            return {"no-settings", kExitSettings,
                    velkor::IniStatusText(status, o_.config) +
                        (velkor::IniStatusReason(status, o_.config).empty()
                             ? std::string()
                             : " " + velkor::IniStatusReason(status, o_.config))};
        const bool optional = o_.imageOpt->count() > 0;
        // The command line wins over config.ini whenever the option was given, even to switch
        // something off. With --no-power-off, count() is 1 and powerOff is false, so powerOff_ is
        // false although ForcePowerOff may be true; without the flag the setting decides.
        force_ = o_.forceOpt->count() > 0 ? o_.force : settings_.ModeForcedUpdate;
        powerOff_ = o_.powerOffOpt->count() > 0 ? o_.powerOff : settings_.ModeForcePowerOff;
        reset_ = o_.resetOpt->count() > 0 ? o_.reset : settings_.AutoReset;
        fast_ = o_.fastOpt->count() > 0 ? o_.fast : settings_.FastWrite;
        pipeline_ = o_.pipelineOpt->count() > 0 ? o_.pipeline : settings_.Pipeline;

        // The log and its start marker, as the window's start sequence writes them.
        logger_ = std::make_unique<velkor::CLogger>();
        logger_->Open();
        VELKOR_LOG_AS(*logger_, "FormActivate", velkor::ProgramStartLogEntry());

        TerminalOwner::Options ownerOptions;
        ownerOptions.json = o_.json;
        ownerOptions.progressBar = IsTerminal(stderr);
        ownerOptions.columns = [] { return TerminalColumns(stderr); };
        ownerOptions.console = ConsoleOf(stderr);
        // Made before the dock access exists, so it runs on the command's own clock_ rather than
        // on the clock of access_. Being this early, it can also take the messages of all later
        // stages.
        owner_ = std::make_unique<TerminalOwner>(ownerOptions, clock_);

        // The image, refused before any dock is touched when it is not fit to be written.
        velkor::BinData bytes;
        if (optional) {
            // Set before loading, so the JSON names the image even when it cannot be loaded.
            imageSource_ = o_.image;
            if (bytes.LoadFromFile(o_.image) == 0)
                return {"no-image", kExitNoImage,
                        "載入Bin檔失敗! (" + o_.image + " " + velkor::FileLoadFailure(bytes) + ")"};
        } else {
            imageSource_ = "embedded image " + std::to_string(settings_.PcbNumberId);
            if (bytes.LoadFromResource(velkor::CurrentModuleFileName(), settings_.PcbNumberId) == 0)
                return {"no-image", kExitNoImage,
                        "Failed to load update data! (no embedded image with id " +
                            std::to_string(settings_.PcbNumberId) + ")"};
        }
        // Parse reports its reasons through problems and returns nothing for a refused image. A
        // parsed one goes into a member because the session keeps a pointer to its map and the
        // update thread one to the image.
        std::vector<std::string> problems;
        image_ = velkor::UpdateImage::Parse(bytes.Data(), bytes.Size(), &problems);
        if (!image_) {
            std::string reason = "image refused:";
            for (const auto& p : problems)
                reason += " " + p + ";";
            // Drops the semicolon after the last problem.
            reason.pop_back();
            return {"invalid-image", kExitInvalidImage, reason};
        }

        // The dock.
        access_ = std::make_unique<DockAccess>(GetDockOptions());
        // env_ holds plain pointers into the members, so access_, logger_ and owner_ must not be
        // replaced while the session exists. owner_ serves twice: as the sink for message boxes
        // here and for the session's messages below.
        env_.backend = &access_->backend();
        env_.clock = &access_->clock();
        env_.logger = logger_.get();
        env_.boxes = owner_.get();
        owner_->RecordPhasesTo(access_->recorder());
        DockEntry dock;
        // Fills lock_ along with the dock, so a second program is kept off from here on. The
        // result word separates only a busy dock from the rest; the exit code keeps the exact
        // reason.
        if (const int rc = ChooseDock(*access_, env_, GetDockOptions().dockId, "velkorctl update",
                                      &dock, &lock_);
            rc != kExitOk)
            return {rc == kExitDockBusy ? "busy" : "no-dock", rc, ""};
        path_ = dock.info.path;
        // Taken now, while the dock is still present among the others, because its path may be a
        // different one after a reset. The pipeline record and the verification both go by this
        // key.
        sameDock_ = StableId(dock, access_->backend().Enumerate());
        if (StopSignals::Requested())
            return Stopped();

        // The session reports to owner_, and owner_ is then given the session in turn, so both
        // pointers have to stay valid until the update thread is gone.
        session_ = std::make_unique<velkor::UpdateSession>(env_, *owner_);
        owner_->SetSession(session_.get());
        session_->PcbNumberId = settings_.PcbNumberId;
        session_->ExpectedVersion = settings_.ExpectedVersion;
        session_->ImageMap = &image_->map();

        // The arrival: power, then version and flash map.
        session_->Arrive(path_);
        // The texts are copied into members so that Json can report them even when the run stops
        // right after the queries. orgPower_ is the power the settings ask for, currentPower_ the
        // one the dock reported; Decide and StartUpdate take both as captions.
        const velkor::ControllerFigures& figures = session_->Figures;
        currentVersion_ = figures.CurrentVersionText;
        currentPower_ = velkor::CurrentMaxPowerCaption(figures.CurrentMaxPower, "");
        orgPower_ = velkor::MaxPowerText(settings_.MaximumPower);
        if (StopSignals::Requested())
            return Stopped();
        // With --json these figures are fields of the object instead.
        if (!o_.json) {
            std::fprintf(stderr,
                         "Dock: %s\nUpdated Version: %s  Current Version: %s\n"
                         "Updated Max Power: %s  Current Max Power: %s\n",
                         Printable(path_).c_str(),
                         velkor::FormatExpectedVersion(settings_.ExpectedVersion).c_str(),
                         currentVersion_.c_str(), orgPower_.c_str(), currentPower_.c_str());
        }

        // No version, no power, a bridge that answers: the controller starts nothing, and
        // the identity checks of an update would fail. Only a repair writes such a dock.
        if (session_->ControllerSilent) {
            owner_->AppendMemo(kTextControllerSilent);
            return {"controller-silent", kExitControllerSilent, ""};
        }

        // One set of options serves both Decide and StartUpdate, so what is written follows the
        // same choices the decision was based on.
        velkor::UpdateOptions options;
        options.optionalFirmware = optional;
        options.autoReset = reset_;
        options.forcePowerOff = powerOff_;
        options.fastWrite = fast_;
        options.pipeline = pipeline_;
        options.forcedUpdate = force_;
        options.autoUpdate = true;
        // Three decisions end the run without a write: a power mismatch and an unchecked flash
        // with a failing exit code, NotNeeded with kExitOk. Any other value falls through to the
        // write, so a new refusing decision needs its own return here.
        decision_ = session_->Decide(options, orgPower_, currentPower_);
        if (*decision_ == velkor::UpdateDecision::PowerMismatch)
            return {"power-mismatch", kExitUpdateRefused, ""};
        if (*decision_ == velkor::UpdateDecision::FlashUnchecked)
            return {"flash-unchecked", kExitFlashReadFailed, ""};
        if (*decision_ == velkor::UpdateDecision::NotNeeded) {
            // No read-back takes place on this path even with --verify, and the JSON's verify
            // stays null.
            if (o_.verify && !o_.json)
                std::fprintf(stderr,
                             "Nothing was written, so nothing was verified "
                             "(velkorctl verify compares a dock with the image).\n");
            return {"not-needed", kExitOk, ""};
        }

        // Last point at which a signal can end in Stopped(), whose message says that nothing was
        // written. Once the update has started, a stop is judged from the session's result
        // instead.
        if (StopSignals::Requested())
            return Stopped();
        // Only a notice: the update goes on with pipelining as chosen, even when an earlier
        // pipelined run on this dock failed.
        if (const std::string before =
                PipelineFailedBefore(sameDock_, pipeline_, "velkorctl update");
            !before.empty())
            owner_->AppendMemo(before);
        // The update start of the window, then the thread.
        velkor::UpdateSession::StartRequest start;
        // Lent, not handed over: image_ must stay unchanged until WaitForUpdateThread returns.
        start.image = &*image_;
        start.options = options;
        start.orgMaxPowerCaption = orgPower_;
        start.currentMaxPowerCaption = currentPower_;
        // Nothing has been started in this case, so there is no thread to wait for, but the
        // handles are closed all the same.
        if (session_->StartUpdate(start) != velkor::UpdateSession::Start::Started) {
            session_->CloseHandles();
            return {"no-dock", kExitDockUnavailable, "the dock could not be opened"};
        }
        session_->WaitForUpdateThread();  // everything lent stays alive until it is gone
        session_->CloseHandles();
        // Ends the progress line before the result messages are added, so the two do not mix on a
        // terminal.
        owner_->FinishProgress();

        const bool succeeded = session_->FinalResult() == velkor::UpdateResult::Succeeded;
        // A failure during a requested stop says nothing about pipelining and is not counted
        // against it. The last two arguments are (false, true) after success, (true, false) after
        // a plain failure and (false, false) after a failure with a stop requested.
        RememberPipelineOutcome(sameDock_, pipeline_, !succeeded && !StopSignals::Requested(),
                                succeeded);
        if (succeeded) {
            if (o_.verify) {
                // The flash is read back after the reset, if any: what the controller boots.
                const AfterUpdateCheck check =
                    VerifyDockAfterUpdate(env_, &path_, kVerifyWaitMs, image_->data(),
                                          image_->size(), image_->map(), !o_.json, sameDock_);
                // Kept for the JSON. path_ went in by address, so the object names the dock by
                // whatever path it holds after the check.
                verify_ = check.result;
                verifyLine_ = check.line;
                owner_->AppendMemo(check.line);
                // A successful write with a failed check ends as a failure: the failed text
                // replaces the completed one, and the check supplies the exit code.
                if (check.exitCode != kExitOk) {
                    owner_->AppendMemo(velkor::kTextUpdateFailed);
                    return {"verify-failed", check.exitCode, ""};
                }
            }
            // Without a reset the user has to act before the new firmware runs, so the hint comes
            // ahead of the completed line.
            if (!reset_)
                owner_->AppendMemo(kPowerCycleHint);
            owner_->AppendMemo(velkor::kTextUpdateCompleted);
            return {"completed", kExitOk, ""};
        }
        owner_->AppendMemo(velkor::kTextUpdateFailed);
        // Suggested only when pipelining was in use, since turning it off could change nothing
        // otherwise.
        if (pipeline_)
            owner_->AppendMemo(PipelineOffHint("velkorctl update"));
        // Stopped at a safe point, or failed while stopping: either way the signal ended it.
        if (StopSignals::Requested())
            return {"interrupted", kExitInterrupted, ""};
        return {"failed", kExitUpdateFailed, ""};
    }

    // A signal came before the writes: the dock is left as it is.
    Outcome Stopped() {
        // Needs owner_, so it can be used only after the settings stage, and only before
        // StartUpdate because of what its text says.
        owner_->AppendMemo(kTextStoppedBeforeWriting);
        return {"interrupted", kExitInterrupted, ""};
    }

    // Has to work after an end at any stage. When the settings fail, owner_ is null and the texts
    // are empty, so each such member is either checked or reported at its default.
    nlohmann::ordered_json Json(const Outcome& out) const {
        nlohmann::ordered_json j;
        j["result"] = out.result;
        j["exit_code"] = out.exitCode;
        // Both branches are wrapped in ordered_json because the conditional operator needs a
        // common type for null and text.
        j["error"] =
            out.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(out.error);
        j["lines"] = owner_ ? owner_->Lines() : std::vector<std::string>{};
        j["warnings"] = owner_ ? owner_->Warnings() : std::vector<std::string>{};
        j["dock"] = path_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(path_);
        j["image"] = imageSource_;
        j["expected_version"] = velkor::FormatExpectedVersion(settings_.ExpectedVersion);
        j["current_version"] = currentVersion_;
        j["expected_max_power"] = orgPower_;
        j["current_max_power"] = currentPower_;
        // The values in force after merging the command line with config.ini, not the raw flags;
        // verify has no setting and comes straight from the options.
        j["options"] = {{"forced", force_},    {"power_off", powerOff_}, {"reset", reset_},
                        {"verify", o_.verify}, {"fast_write", fast_},    {"pipeline", pipeline_}};
        // Present as null when no check ran, so the key can be relied on.
        j["verify"] = nullptr;
        if (verify_) {
            j["verify"] = VerifyJson(*verify_);
            j["verify"]["line"] = verifyLine_;  // also when no dock could be read at all
        }
        return j;
    }

    const Options& o_;
    velkor::Settings settings_;
    bool force_ = false, powerOff_ = true, reset_ = false, fast_ = false, pipeline_ = false;
    // Members are destroyed in reverse order of declaration. session_ therefore goes before env_,
    // lock_, access_, image_, owner_ and logger_, which it uses; keep it declared below them.
    std::unique_ptr<velkor::CLogger> logger_;
    velkor::Clock clock_{velkor::Clock::Mode::Real};  // the progress line's speed
    std::unique_ptr<TerminalOwner> owner_;
    std::optional<velkor::UpdateImage> image_;
    std::string imageSource_;
    std::unique_ptr<DockAccess> access_;
    std::optional<velkor::DockLock> lock_;  // held until the command ends, reset wait included
    velkor::LinkEnv env_;
    std::string path_;
    velkor::DockKey sameDock_;  // what still names the dock after a reset
    std::unique_ptr<velkor::UpdateSession> session_;
    std::string currentVersion_, orgPower_, currentPower_;
    std::optional<velkor::UpdateDecision> decision_;
    std::optional<velkor::VerifyResult> verify_;
    std::string verifyLine_;
};

// update --all: every dock at once, each in a session of its own (cli/dock_update.hpp).
int RunAll(const Options& o) {
    // One named dock contradicts "every dock", so the combination is refused before anything is
    // read or opened.
    if (!GetDockOptions().dockId.empty()) {
        PrintError("--all and --dock exclude each other");
        return kExitUsage;
    }
    // Copies only what the user gave. With --no-reset, flags.reset is set to false; without either
    // form it keeps its initial state, so UpdateAllDocks can tell the two apart and consult the
    // settings. verify and json have no counterpart in config.ini and are copied as they are.
    UpdateFlags flags;
    flags.config = o.config;
    if (o.imageOpt->count() > 0)
        flags.image = o.image;
    if (o.forceOpt->count() > 0)
        flags.force = o.force;
    if (o.powerOffOpt->count() > 0)
        flags.powerOff = o.powerOff;
    if (o.resetOpt->count() > 0)
        flags.reset = o.reset;
    if (o.fastOpt->count() > 0)
        flags.fast = o.fast;
    if (o.pipelineOpt->count() > 0)
        flags.pipeline = o.pipeline;
    flags.verify = o.verify;
    flags.json = o.json;
    return UpdateAllDocks(flags);
}

}  // namespace

void RegisterUpdate(CLI::App& app) {
    // Shared with the callback, because the parser writes into these fields and the callback reads
    // them after this function has returned.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "update",
        "Update the dock's USB-PD controller as the window's automatic update does: read the "
        "dock's version and power, decide, and write the firmware with no question asked.");
    cmd->fallthrough();
    cmd->footer(ExitCodesHelp());
    cmd->add_option("--config", o->config, "settings file (default ./config.ini)")
        ->type_name("FILE");
    o->imageOpt = cmd->add_option("--image", o->image,
                                  "write this image file (the optional firmware) instead of "
                                  "the embedded one")
                      ->type_name("FILE");
    o->forceOpt = cmd->add_flag("--force", o->force,
                                "update even when the versions are equal or the powers differ");
    // The name after "!" stores false but counts as given, which lets --no-power-off override a
    // setting that is on; the other paired flags below work alike.
    o->powerOffOpt = cmd->add_flag("--power-off,!--no-power-off", o->powerOff,
                                   "switch the controller's power off before writing "
                                   "(default: MODE/ForcePowerOff)");
    o->resetOpt = cmd->add_flag("--reset,!--no-reset", o->reset,
                                "reset the dock after a successful update "
                                "(default: VALUE/AutoReset)");
    o->fastOpt = cmd->add_flag("--fast,!--no-fast", o->fast,
                               "write in full 56-byte page programs that end at every page's "
                               "end instead of 32-byte chunks: fewer exchanges, the same flash "
                               "(default: VALUE/FastWrite)");
    o->pipelineOpt = cmd->add_flag("--pipeline,!--no-pipeline", o->pipeline,
                                   "send a page program or flash read before the last one's "
                                   "answer came, two in flight, each answer matched by its echo; "
                                   "try it with --record (default: VALUE/Pipeline)");
    cmd->add_flag("--verify", o->verify,
                  "after a completed update, read back both regions and the locating words and "
                  "compare them with the image; a difference fails the update and names the "
                  "first differing address");
    cmd->add_flag("--json", o->json, "print one JSON object with the result instead of lines");
    cmd->add_flag("--all", o->all,
                  "update every dock present at once, each in a session of its own: each dock's "
                  "lines start with its short name, --json prints one object per dock and line, "
                  "and the exit code is 0 only when every dock ended well (else 16)");
    cmd->callback([o] {
        // The --all path returns early, so no UpdateCommand is made and no single dock is chosen
        // or locked by this callback.
        if (o->all) {
            SetExitCode(RunAll(*o));
            return;
        }
        // Local to the callback: the dock's lock, the session and the log are released when it
        // returns, after the exit code has been stored.
        UpdateCommand command(*o);
        SetExitCode(command.Run());
    });
}

}  // namespace velkorctl
