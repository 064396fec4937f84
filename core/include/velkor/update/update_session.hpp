#pragma once
// One update session: the workflow that the window and velkorctl share, from a dock's arrival
// to the update thread's last report. It runs the arrival queries and the decision, opens the
// handle pair, starts the update thread with a validated image and the options as they are at
// that moment, and applies the thread's reports to its own state. Its face (SessionOwner)
// only shows what it is told and says what the options are.
//
// Threads. Everything here runs on the face's thread except the calls that SessionOwner marks
// "worker": those come from the update thread, and the face hands them over to its own thread
// (waiting where said). The state below is read and written on the face's thread only.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/image/firmware_map.hpp"
#include "velkor/link/controller_queries.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/sinks.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/dock_check.hpp"
#include "velkor/update/update_image.hpp"
#include "velkor/update/update_options.hpp"
#include "velkor/update/update_owner.hpp"
#include "velkor/update/update_reports.hpp"

namespace velkor {

// The face of a session: the window or velkorctl. AppendMemo (MemoSink) runs on the face's
// thread; the others are called by the update thread.
class SessionOwner : public MemoSink {
public:
    // Worker: a status line of the update; returns once it is shown.
    virtual void StatusLine(const std::string& line) = 0;
    // Worker: progress of the running phase; must not block.
    virtual void Progress(const UpdateProgress& progress) = 0;
    // Worker: the reset announcement or the final result. The face passes it to
    // UpdateSession::ApplyResult on its own thread, shows what that says, and answers 0 (go
    // ahead); the worker waits for the answer.
    virtual std::int64_t Result(UpdateResult result) = 0;
    // Worker: a warning box, shown on the face's thread; returns once it is closed.
    virtual void ShowWarningBox(const std::string& text, const std::string& caption) = 0;
    // The caption of that box.
    virtual std::string ApplicationTitle() const { return "Velkor Updater"; }
    // Worker: whether the program is ending (a signal, a session end): the update stops at its
    // next safe point. Must not block.
    virtual bool StopRequested() const { return false; }
};

// What the face shows after a result.
enum class ResultShown {
    Nothing,    // the reset announcement: only lines
    Completed,  // the status area's completion text (CompletionText)
    Failed,     // "Update Failed!"
};

class UpdateSession final {
public:
    // env's logger and backend must outlive the session.
    UpdateSession(const LinkEnv& env, SessionOwner& owner);
    // Waits for the update thread to be gone.
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // --- State, under the window's names (the window's members of these names are these)
    std::string DevicePath;
    bool DeviceAttached = false;
    bool UpdateRunning = false;    // started, and the final success or a removal not yet come
    bool ResetInProgress = false;  // the reset was announced; the next arrival only shows
    // The last arrival found a bridge that answers and a controller that does not: it boots no
    // firmware, and only a repair (UpdateOptions::repair) can write the dock.
    bool ControllerSilent = false;
    HidHandlePair DeviceHandles;
    ControllerFigures Figures;
    // From the settings; read by the update thread.
    std::uint8_t PcbNumberId = 0;
    FirmwareVersion ExpectedVersion{};
    // The map of the image an update would write (null: none): a dock of the expected version
    // is current only when its flash holds this image.
    const Tps65982FirmwareMap* ImageMap = nullptr;
    // What the last decision found in the flash, when it had to read it (equal versions).
    const std::optional<DockFlashState>& FlashState() const { return flashState_; }

    // --- Arrival
    // Whether an arrival may be handled now: no dock is being handled and no update thread
    // holds the handle pair.
    bool AcceptsArrival() const;
    // A dock at path: the power (three attempts on an open pair), then the version and the
    // flash map. True when opening failed for lack of permission.
    bool Arrive(const std::string& path);
    // The first arrival after an automatic reset: ends the reset ("Stop reset.") and says so.
    bool EndResetIfPending();
    // While a reset is awaited, only the dock that was written ends it: any other dock (a
    // second one, or one swapped in) waits until the reset has ended or been given up.
    bool AwaitsAnotherDock(const std::string& path) const;
    // Where the written dock is listed now; empty when it is not (or no reset is awaited).
    std::string ResetDockPath() const;
    // A dock of ours listed now other than the one at gone (just removed); empty when none.
    std::string AnotherDockThan(const std::string& gone) const;
    // The decision, with its line; an offered update starts as AutoStartFor says. Equal versions
    // are checked against the flash once per arrival (both regions read, about two regions'
    // worth of exchanges): a damaged region or another image offers the update that mends it,
    // with a line that says so.
    UpdateDecision Decide(const UpdateOptions& options, std::string_view orgMaxPowerCaption,
                          std::string_view currentMaxPowerCaption);
    // The flash reads that Decide would make, made now (where the arrival's queries run, off a
    // window's event thread), so that Decide itself only shows what they found.
    void PrepareDecision(const UpdateOptions& options, std::string_view orgMaxPowerCaption,
                         std::string_view currentMaxPowerCaption);

    // --- Update start
    enum class Start {
        Started,
        NoImage,     // nothing fit to be written: the lines say why; the dock is not touched
        NotAllowed,  // the decision, made again with these options, no longer offers it
        OpenFailed   // the pair could not be opened; the face closes it
    };
    // What an update start needs: the image (null: none loaded or refused; problems says
    // why), the options as they are now and the power captions the decision compares.
    struct StartRequest {
        const UpdateImage* image = nullptr;
        std::vector<std::string> problems;
        UpdateOptions options;
        std::string orgMaxPowerCaption;
        std::string currentMaxPowerCaption;
    };
    // The decision is made again with the request's options, so an update always acts on the
    // options as they are when it starts; a refusal shows the decision's own line.
    Start StartUpdate(const StartRequest& request);
    // Why the last open of the pair failed.
    OpenError LastOpenError() const { return lastOpenError_; }

    // --- The thread's reports, on the face's thread
    ResultShown ApplyResult(UpdateResult result);
    // The final result of the last update, if it has come.
    std::optional<UpdateResult> FinalResult() const { return finalResult_; }

    // --- After an automatic reset the dock is awaited this long (on the Clock) from the
    // announcement: its usual return and ten seconds more.
    static constexpr std::int64_t kResetReturnMs = 5000;
    static constexpr std::int64_t kResetGraceMs = 10000;
    // The reset was announced and the dock has not been seen since, for longer than that.
    bool ResetOverdue() const;
    // Gives up waiting: "the device did not come back" and the reset no longer counts.
    void GiveUpReset();

    // --- After a failed update whose dock is still there: the update switched its controller
    // back on, so the dock is read again as a fresh arrival would read it. False when the last
    // update did not fail or the thread has yet to be let go.
    bool ReadyToReadAgain() const;
    void ForgetFailedUpdate();

    // --- Removal: clears the figures; during an update "WARNING: Device not found!" and the
    // update no longer counts as running. True when an update was running.
    bool Removed();

    // Between the start of an update thread and its final report.
    bool WorkerBusy() const { return workerBusy_; }
    // Waits for the last update thread to be gone (never from inside a SessionOwner call).
    void WaitForUpdateThread();
    void CloseHandles();

private:
    // Whether the bridge answers while the controller does not (the window's own pair stays
    // untouched).
    bool ProbeSilentController();
    // Equal versions: is the flash what the controller would start, and the image?
    void ReadFlashState();
    UpdateDecision CheckCurrentDock();

    // The update thread's view of the session: its calls go to the face.
    class Worker final : public UpdateOwner {
    public:
        explicit Worker(UpdateSession& session) : session_(session) {}
        void StatusToMemo(const std::string& line) override;
        void PostProgress(const UpdateProgress& progress) override;
        std::int64_t SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) override;
        void ShowWarningBox(const std::string& text, const std::string& caption) override;
        std::string ApplicationTitle() const override;
        CLogger& Logger() override;
        std::uint8_t PcbNumberId() const override;
        bool StopRequested() const override;

    private:
        UpdateSession& session_;
    };

    LinkEnv env_;
    SessionOwner& owner_;
    Worker worker_{*this};
    bool workerBusy_ = false;
    OpenError lastOpenError_ = OpenError::None;
    std::optional<UpdateResult> finalResult_;
    std::optional<DockFlashState> flashState_;
    bool flashUnreadable_ = false;
    bool flashStateShown_ = false;
    std::int64_t resetAnnouncedMs_ = 0;
    DockKey writtenDock_;  // taken when the update starts
    std::shared_future<std::uint32_t> thread_;
};

}  // namespace velkor
