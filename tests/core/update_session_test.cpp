// The update session against an in-process virtual dock: arrival, decision, start and the
// thread's reports applied on the face's thread, as the window and velkorctl use it.
#include "velkor/update/update_session.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "update_rig.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor::testing {
namespace {

// A face whose own thread is the test's: the worker's calls wait until the test pumps them,
// as the window's event loop would.
class PumpedFace : public SessionOwner {
public:
    // Appends without Call, so it may run only on the test's thread, the one that reads lines.
    // Queueing here would hang: that thread would wait for a pump it alone can run.
    void AppendMemo(const std::string& line) override { lines.push_back(line); }
    void StatusLine(const std::string& line) override {
        // The lambda holds its own copy of the text, and lines is touched only when the pump runs
        // it, so the vector needs no lock.
        Call([this, line] { lines.push_back(line); });
    }
    void Progress(const UpdateProgress& progress) override {
        // Progress is the one report that does not wait for the pump: it takes the lock, appends
        // and lets the worker go on. Its order against the queued calls is therefore not recorded.
        std::lock_guard lock(mutex_);
        progress_.push_back(progress);
    }
    std::int64_t Result(UpdateResult result) override {
        // ApplyResult runs on the test's thread while the worker is still held in Call, so the
        // worker cannot go on before the session has taken the result. results and shown grow
        // together, one entry each per report.
        Call([this, result] {
            results.push_back(result);
            shown.push_back(session->ApplyResult(result));
        });
        return 0;
    }
    void ShowWarningBox(const std::string& text, const std::string&) override {
        Call([this, text] { boxes.push_back(text); });
    }

    // Runs the worker's calls on this thread until done() holds.
    bool PumpUntil(const std::function<bool()>& done) {
        // done() is asked before each pass, so a condition that already holds runs no task. The
        // pass limit ends the loop if the condition never comes true; an idle pass costs about 5
        // ms.
        for (int i = 0; i < 1000000 && !done(); ++i) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The time-out matters when done() turns true without a new task, as when the
                // worker ends: the loop wakes, finds the queue empty and asks done() again.
                cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !tasks_.empty(); });
                if (tasks_.empty())
                    continue;
                // The task is taken out under the lock but run after it is released, so a task may
                // use the lock itself and Progress is not held up meanwhile.
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            {
                std::lock_guard lock(mutex_);
                // Counted only after the task has returned. Counting earlier would let the worker
                // go on while its result was still being applied.
                ++finished_;
            }
            // One condition variable serves both the pump, which waits for tasks, and the callers,
            // which wait for their ticket, so all are woken and each checks its own condition.
            cv_.notify_all();
        }
        // Asked once more because the last pass may have fulfilled it; false means the passes ran
        // out.
        return done();
    }
    // Returns a copy made under the lock, since the worker may still be appending.
    std::vector<UpdateProgress> ProgressReports() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

    // Not owned. It has to be set before the first Result is pumped, because that task calls
    // through it.
    UpdateSession* session = nullptr;
    // Memo lines and status lines share this list, so tests can compare the order of both kinds.
    // Like the other public lists it has no lock and belongs to the test's thread.
    std::vector<std::string> lines;
    std::vector<UpdateResult> results;
    std::vector<ResultShown> shown;
    std::vector<std::string> boxes;

private:
    // Queues fn and blocks until it has run. Tasks run one at a time in queue order, so the count
    // of finished tasks tells which are done: the third call gets ticket 3 and waits until
    // finished_ reaches 3. Calling this from the pumping thread would never return.
    void Call(std::function<void()> fn) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(fn));
        const std::uint64_t ticket = ++queued_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return finished_ >= ticket; });
    }

    // Guards the queue, both counters and progress_, but not the public lists.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t queued_ = 0;
    std::uint64_t finished_ = 0;
    std::vector<UpdateProgress> progress_;
};

// The file's power is fixed at 100W, so a test provokes a power mismatch just by passing another
// current caption. The image is handed on as a bare pointer: it must outlive its use by the
// session, and null stands for no image.
UpdateSession::StartRequest Request(const UpdateImage* image, UpdateOptions options = {},
                                    std::string current = "100W") {
    UpdateSession::StartRequest r;
    r.image = image;
    r.options = options;
    r.orgMaxPowerCaption = "100W";
    r.currentMaxPowerCaption = std::move(current);
    return r;
}

// The member order matters: session is built from rig.env and face, so it must be declared after
// them, which also destroys it first. ImageMap is not set here; tests that compare the flash with
// the image set it themselves.
struct SessionRig {
    explicit SessionRig(sim::DockSettings dock = DockWithOldFirmware())
        : rig(std::move(dock)), session(rig.env, face) {
        // Can only be set in the body, since face is constructed before session exists.
        face.session = &session;
        session.PcbNumberId = 64;
        session.ExpectedVersion = kNewVersion;
    }
    // Must come before WaitForUpdateThread: the worker blocks in Call until its tasks are pumped,
    // so waiting for the thread first would never end.
    bool Finish() {
        return face.PumpUntil([&] { return !session.WorkerBusy(); });
    }
    UpdateRig rig;
    PumpedFace face;
    UpdateSession session;
};

TEST(UpdateSession, ArrivalDecisionAndAWholeUpdate) {
    SessionRig s;
    EXPECT_TRUE(s.session.AcceptsArrival());
    EXPECT_FALSE(s.session.Arrive(s.rig.path));
    EXPECT_TRUE(s.session.DeviceAttached);
    EXPECT_FALSE(s.session.AcceptsArrival());
    EXPECT_EQ(s.session.Figures.CurrentMaxPower, 100);
    EXPECT_EQ(s.session.Figures.CurrentVersion, kOldVersion);
    EXPECT_FALSE(s.session.DeviceHandles.IsOpen());  // the queries close what they open
    EXPECT_FALSE(s.session.EndResetIfPending());

    UpdateOptions options;
    EXPECT_EQ(s.session.Decide(options, "100W", "100W"), UpdateDecision::Offered);
    EXPECT_TRUE(s.face.lines.empty());
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage, options)),
              UpdateSession::Start::Started);
    // These checks do not race the worker: its result waits in Call until Finish pumps, so the
    // update cannot end before then.
    EXPECT_TRUE(s.session.UpdateRunning);
    EXPECT_TRUE(s.session.WorkerBusy());
    EXPECT_TRUE(s.session.DeviceHandles.IsOpen());
    ASSERT_TRUE(s.Finish());
    s.session.WaitForUpdateThread();

    // Region 1 is written first here, while region 0, already checked, is still there to start
    // from.
    EXPECT_EQ(s.face.lines, (std::vector<std::string>{"Updating...", "Updating region1...",
                                                      "Updating region0...", "Updated."}));
    EXPECT_EQ(s.face.results, (std::vector<UpdateResult>{UpdateResult::Succeeded}));
    EXPECT_EQ(s.face.shown, (std::vector<ResultShown>{ResultShown::Completed}));
    EXPECT_EQ(s.session.FinalResult(), UpdateResult::Succeeded);
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_FALSE(s.session.DeviceHandles.IsOpen());
    EXPECT_TRUE(s.rig.FlashHoldsImage());
    const auto progress = s.face.ProgressReports();
    // An assertion that stops the test, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(progress.empty());
    // Region 0's body (behind its 20-byte header) is checked before region 1 is erased.
    EXPECT_EQ(progress.front(), (UpdateProgress{UpdatePhase::CheckRegion, 0, 0xF514 - 20}));
    // The read-back covers the whole region with its header, 0xF514 = 62740 bytes, where the first
    // check counted only the 62720 of the body.
    EXPECT_EQ(progress.back(), (UpdateProgress{UpdatePhase::ReadBack, 0xF514, 0xF514}));
}

// The new firmware with one region's body damaged behind a whole header.
std::vector<std::uint8_t> NewFirmwareDamagedAt(std::uint32_t from) {
    // The version and the stored CRC stay as they were, so the region still claims the new version
    // and only a check over its body shows the damage. from must lie past a region's header and
    // leave 0x100 bytes before the image's end.
    std::vector<std::uint8_t> flash = MakeSampleImage(kNewVersion);
    std::fill(flash.begin() + from, flash.begin() + from + 0x100, 0x00);
    return flash;
}

// Equal versions are "no update needed" only when the flash holds what the controller starts
// and the image; otherwise the mending update is offered with a line that names the state.
TEST(UpdateSession, DecisionLines) {
    const std::string notNeeded =
        "No firmware update is needed and no action is performed due to firmware version is the "
        "same.";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> flash;
        bool forced;
        const char* current;
        bool unreadable;  // the flash stops answering after the arrival
        UpdateDecision outcome;
        std::vector<std::string> lines;
    };
    // The power case has old firmware too, so it shows that a mismatch wins over a version that
    // needs updating. The forced case has both a mismatch and equal versions and is still offered,
    // without a line. In the other layout both regions are valid and carry the new version, but
    // region 0 lies at 0x12000 and region 1 at 0x2000.
    const Case cases[] = {
        {"power",
         MakeSampleImage(kOldVersion),
         false,
         "45W",
         false,
         UpdateDecision::PowerMismatch,
         {"WARNING: The maximum power of the device does not match the firmware file!"}},
        {"current",
         MakeSampleImage(kNewVersion),
         false,
         "100W",
         false,
         UpdateDecision::NotNeeded,
         {notNeeded}},
        {"forced", MakeSampleImage(kNewVersion), true, "45W", false, UpdateDecision::Offered, {}},
        {"region 0 damaged",
         NewFirmwareDamagedAt(0x5000),
         false,
         "100W",
         false,
         UpdateDecision::Offered,
         {"WARNING: The device runs its backup firmware, its main firmware region is damaged! "
          "Press Update to mend it."}},
        {"region 1 damaged",
         NewFirmwareDamagedAt(0x1F000),
         false,
         "100W",
         false,
         UpdateDecision::Offered,
         {"WARNING: The device's backup firmware region is damaged! Press Update to mend it."}},
        {"another layout",
         MakeLayoutImage(kNewVersion, 0x12000, 0x2000, 0xF514),
         false,
         "100W",
         false,
         UpdateDecision::Offered,
         {"WARNING: The device's flash does not hold the firmware file! Press Update to mend "
          "it."}},
        {"unreadable",
         MakeSampleImage(kNewVersion),
         false,
         "100W",
         true,
         UpdateDecision::FlashUnchecked,
         {"WARNING: Failed to read the device's flash!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DockSettings dock = DockWithOldFirmware();
        dock.image = c.flash;
        SessionRig s(dock);
        // Points into the rig's updateImage, which outlives the session.
        s.session.ImageMap = &s.rig.updateImage->map();
        ASSERT_FALSE(s.session.Arrive(s.rig.path));
        // Drops anything the arrival wrote, so that only the decision's lines are compared.
        s.face.lines.clear();
        if (c.unreadable)
            s.rig.dock->AddFault(FaultOnCode(sim::Fault::Kind::NoAnswer, 0x11));
        UpdateOptions options;
        options.forcedUpdate = c.forced;
        EXPECT_EQ(s.session.Decide(options, "100W", c.current), c.outcome);
        EXPECT_EQ(s.face.lines, c.lines);
        // The flash is read once per arrival: deciding again says the same from what was read.
        s.face.lines.clear();
        const std::uint64_t exchanges = s.rig.dock->ExchangeCount();
        EXPECT_EQ(s.session.Decide(options, "100W", c.current), c.outcome);
        EXPECT_EQ(s.rig.dock->ExchangeCount(), exchanges);
    }
}

// A dock that runs its backup copy is mended by the update that is offered: region 0 written
// first, both regions read back, and the next arrival finds it current.
TEST(UpdateSession, TheOfferedUpdateMendsADamagedRegion) {
    sim::DockSettings dock = DockWithOldFirmware();
    dock.image = NewFirmwareDamagedAt(0x5000);
    SessionRig s(dock);
    s.session.ImageMap = &s.rig.updateImage->map();
    ASSERT_FALSE(s.session.Arrive(s.rig.path));
    ASSERT_EQ(s.session.Decide({}, "100W", "100W"), UpdateDecision::Offered);
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage)), UpdateSession::Start::Started);
    ASSERT_TRUE(s.Finish());
    EXPECT_EQ(s.session.FinalResult(), UpdateResult::Succeeded);
    EXPECT_TRUE(s.rig.FlashHoldsImage());

    s.session.Removed();
    // The caller clears this flag itself, next to Removed(); the session takes no arrival while it
    // is set.
    s.session.DeviceAttached = false;
    s.face.lines.clear();
    ASSERT_FALSE(s.session.Arrive(s.rig.path));
    // Also shows that a new arrival discards the earlier finding: the remembered damage would have
    // offered the update again.
    EXPECT_EQ(s.session.Decide({}, "100W", "100W"), UpdateDecision::NotNeeded);
}

// With autoReset the worker reports twice, ResetBegins and then Succeeded. The first shows
// nothing; the reset stays pending after the thread has ended, until the next arrival is followed
// by EndResetIfPending.
TEST(UpdateSession, ResetAnnouncedThenTheNextArrivalOnlyShows) {
    SessionRig s;
    s.session.Arrive(s.rig.path);
    UpdateOptions options;
    options.autoReset = true;
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage, options)),
              UpdateSession::Start::Started);
    ASSERT_TRUE(s.Finish());
    s.session.WaitForUpdateThread();
    EXPECT_EQ(s.face.results,
              (std::vector<UpdateResult>{UpdateResult::ResetBegins, UpdateResult::Succeeded}));
    EXPECT_EQ(s.face.shown,
              (std::vector<ResultShown>{ResultShown::Nothing, ResultShown::Completed}));
    EXPECT_EQ(std::vector<std::string>(s.face.lines.end() - 2, s.face.lines.end()),
              (std::vector<std::string>{"Updated.", "Start reset..."}));
    EXPECT_TRUE(s.session.ResetInProgress);
    EXPECT_FALSE(s.session.DeviceHandles.IsOpen());

    // The dock goes and comes back with the new firmware.
    s.session.Removed();
    s.session.DeviceAttached = false;
    // Moves the virtual clock past the dock's reset delay and polls the backend; before that there
    // is no booted dock to arrive.
    s.rig.SettleReset();
    s.face.lines.clear();
    s.session.Arrive(s.rig.path);
    EXPECT_EQ(s.session.Figures.CurrentVersion, kNewVersion);
    EXPECT_TRUE(s.session.EndResetIfPending());
    EXPECT_FALSE(s.session.ResetInProgress);
    EXPECT_EQ(s.face.lines, (std::vector<std::string>{"Stop reset."}));
}

// After a failure the worker is done and the handles are closed, yet UpdateRunning stays set,
// unlike after a success. Removed() clears it and the figures.
TEST(UpdateSession, FailureKeepsTheUpdateRunningUntilTheRemoval) {
    SessionRig s(DockWithOldFirmware());
    s.rig.dock->AddFault(DockFault(sim::Fault::Kind::WrongHardwareId, 0x2200));
    s.session.Arrive(s.rig.path);
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage)), UpdateSession::Start::Started);
    ASSERT_TRUE(s.Finish());
    s.session.WaitForUpdateThread();
    EXPECT_EQ(s.face.shown, (std::vector<ResultShown>{ResultShown::Failed}));
    EXPECT_EQ(s.session.FinalResult(), UpdateResult::Failed);
    EXPECT_EQ(s.face.lines.back(), "WARNING: The TI CHIP Hardware ID is not correct!");
    EXPECT_TRUE(s.session.UpdateRunning);
    EXPECT_FALSE(s.session.DeviceHandles.IsOpen());
    EXPECT_TRUE(s.session.Removed());
    EXPECT_EQ(s.face.lines.back(), "WARNING: Device not found!");
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_EQ(s.session.Figures.CurrentMaxPower, 0);
    EXPECT_FALSE(s.session.Removed());  // only once
}

TEST(UpdateSession, RefusedStartsLeaveTheDockAlone) {
    SessionRig s;
    s.session.Arrive(s.rig.path);
    // Taken after the arrival, whose queries exchange reports of their own.
    const std::uint64_t before = s.rig.dock->ExchangeCount();
    UpdateSession::StartRequest none = Request(nullptr);
    // Each problem becomes a warning line of its own after the general one.
    none.problems = {"no firmware image is loaded"};
    EXPECT_EQ(s.session.StartUpdate(none), UpdateSession::Start::NoImage);
    EXPECT_EQ(s.face.lines, (std::vector<std::string>{"WARNING: No valid firmware image to write!",
                                                      "WARNING: no firmware image is loaded"}));
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_EQ(s.rig.dock->ExchangeCount(), before);

    // The dock went away between the arrival and the start.
    s.face.lines.clear();
    // The session still counts the dock as attached, so the start gets as far as opening it. The
    // failed open must leave neither a running update nor a busy worker behind.
    s.rig.backend.Unplug(s.rig.path);
    EXPECT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage)),
              UpdateSession::Start::OpenFailed);
    EXPECT_EQ(s.face.lines, (std::vector<std::string>{"WARNING: Failed to open HID device!"}));
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_FALSE(s.session.WorkerBusy());
}

// The thread holds the handle pair until its final report: no arrival may be handled before
// it, even after a removal cleared the running update.
TEST(UpdateSession, ArrivalsWaitForTheThreadsFinalReport) {
    SessionRig s;
    s.session.Arrive(s.rig.path);
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage)), UpdateSession::Start::Started);
    // Nothing has been pumped yet, so the final report cannot have been delivered and the checks
    // up to Finish do not depend on timing.
    s.session.Removed();
    s.session.DeviceAttached = false;
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_FALSE(s.session.AcceptsArrival());
    ASSERT_TRUE(s.Finish());
    EXPECT_TRUE(s.session.AcceptsArrival());
    s.session.WaitForUpdateThread();
}

// The start decides again with the options it is given: what was offered under Forced Update
// is refused once it is unticked, with the decision's own line, and the dock is not touched.
TEST(UpdateSession, TheStartDecidesAgainWithItsOptions) {
    SessionRig s;
    s.session.Arrive(s.rig.path);
    UpdateOptions forced;
    forced.forcedUpdate = true;
    ASSERT_EQ(s.session.Decide(forced, "100W", "45W"), UpdateDecision::Offered);
    const std::uint64_t before = s.rig.dock->ExchangeCount();
    // Empty options drop the force, so 45W against the file's 100W now counts. The forced offer
    // wrote no line, so the one found below comes from the start.
    EXPECT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage, {}, "45W")),
              UpdateSession::Start::NotAllowed);
    EXPECT_EQ(s.face.lines, (std::vector<std::string>{
                                "WARNING: The maximum power of the device does not match the "
                                "firmware file!"}));
    EXPECT_FALSE(s.session.UpdateRunning);
    EXPECT_EQ(s.rig.dock->ExchangeCount(), before);
}

// After "Start reset..." the dock is awaited for its usual return and ten seconds more, on the
// session's clock; then the session gives up with a line of its own.
TEST(UpdateSession, TheWaitForAResetDockIsBounded) {
    sim::DockSettings dock = DockWithOldFirmware();
    // Far longer than the session waits, so the dock cannot return during the test; virtual time
    // makes the hour cost nothing.
    dock.reset_delay = std::chrono::hours(1);
    SessionRig s(dock);
    s.session.Arrive(s.rig.path);
    UpdateOptions options;
    options.autoReset = true;
    ASSERT_EQ(s.session.StartUpdate(Request(&*s.rig.updateImage, options)),
              UpdateSession::Start::Started);
    ASSERT_TRUE(s.Finish());
    s.session.WaitForUpdateThread();
    ASSERT_TRUE(s.session.ResetInProgress);
    EXPECT_FALSE(s.session.ResetOverdue());
    // The limit falls between the two steps: at 14000 ms the wait is still in order, at 14000 +
    // 1500 = 15500 ms it is overdue. It does not follow this dock's own one-hour delay.
    s.rig.clock.advance(std::chrono::milliseconds(14000));
    EXPECT_FALSE(s.session.ResetOverdue());
    s.rig.clock.advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(s.session.ResetOverdue());
    s.session.GiveUpReset();
    EXPECT_FALSE(s.session.ResetInProgress);
    EXPECT_FALSE(s.session.ResetOverdue());
    EXPECT_EQ(s.face.lines.back(),
              "WARNING: The device did not come back after the reset. "
              "Please unplug it and plug it in again.");
}

TEST(UpdateReports, MessagesAndResults) {
    // Success is 0 in the first value, so the second tells a report from an empty message: (0, 1)
    // is Succeeded, (0, 0) is nothing. A first value beyond 2 is no result either.
    EXPECT_EQ(UpdateResultOfMessage(2, 1), UpdateResult::ResetBegins);
    EXPECT_EQ(UpdateResultOfMessage(1, 1), UpdateResult::Failed);
    EXPECT_EQ(UpdateResultOfMessage(0, 1), UpdateResult::Succeeded);
    EXPECT_EQ(UpdateResultOfMessage(0, 0), std::nullopt);
    EXPECT_EQ(UpdateResultOfMessage(3, 1), std::nullopt);
    for (UpdateResult r :
         {UpdateResult::ResetBegins, UpdateResult::Succeeded, UpdateResult::Failed})
        EXPECT_EQ(UpdateResultOfMessage(MessageOfUpdateResult(r), 1), r);
    EXPECT_STREQ(PhaseName(UpdatePhase::WriteRegion1), "writing region 1");
    EXPECT_STREQ(PhaseName(UpdatePhase::CopyRegion0), "copying region 0");
}

}  // namespace
}  // namespace velkor::testing
