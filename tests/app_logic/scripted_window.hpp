/*
 * Stands in for the real window so that tests can drive FormLogic and read back what it did. Calls
 * from the logic land in public fields, while Tick and Select change a field first and then call
 * into the logic as a person's action would. Work from other threads goes into a locked queue and
 * runs when the test's thread pumps it. The logic pointer has to be set before Tick, Select or a
 * SetChecked that changes state.
 */
#pragma once
// A window for the window's logic that only records what it is told and answers from a
// script: the lines, boxes, captions, control states and timers a person would see.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "form_logic.hpp"

namespace velkor::app::testing {

struct ShownBox {
    std::string text, caption;
    BoxIcon icon;
    BoxOwner owner;
};

class ScriptedWindow : public FormView {
public:
    // Enabled and Visible read their maps with at(), which throws for a control without an entry,
    // so a new control needs a line in both maps. A control absent from checked simply reads as
    // unchecked.
    ScriptedWindow() {
        // The controls as both windows build them.
        enabled = {{Control::btnManualUpdate, false},    {Control::ckbAutoUpdate, false},
                   {Control::cmbAutoUpdate, false},      {Control::lblSeconds, true},
                   {Control::ckbForcedUpdate, false},    {Control::ckbTurnOffTps6598xPower, false},
                   {Control::ckbOptionalFirmware, true}, {Control::btnOptionalFirmware, true}};
        visible = {{Control::btnManualUpdate, true},      {Control::ckbAutoUpdate, false},
                   {Control::cmbAutoUpdate, false},       {Control::lblSeconds, false},
                   {Control::ckbForcedUpdate, false},     {Control::ckbTurnOffTps6598xPower, false},
                   {Control::ckbOptionalFirmware, false}, {Control::btnOptionalFirmware, false}};
        checked = {{Control::ckbAutoUpdate, false},
                   {Control::ckbForcedUpdate, false},
                   {Control::ckbTurnOffTps6598xPower, true},
                   {Control::ckbOptionalFirmware, false}};
        lines = {"Plug in your device  to start the update."};
    }

    FormLogic* logic = nullptr;
    std::vector<std::string> lines;
    std::vector<ShownBox> boxes;
    std::map<Caption, std::string> captions;
    std::map<Control, bool> enabled, visible, checked;
    int itemIndex = 0;
    // Nothing here makes a timer elapse; a test calls the logic's TimerFired itself.
    std::map<WindowTimer, int> timers;  // running ones, with their interval
    std::int64_t gaugeMax = 100, gauge = 0;
    // Gains an entry per setter call, even when the value stays the same: from 0 of 100,
    // SetGaugeMax(1000) adds (0, 1000) and SetGaugeProgress(500) then adds (500, 1000).
    std::vector<std::pair<std::int64_t, std::int64_t>> gaugeSeen;  // progress, range
    StatusLook look = StatusLook::Idle;
    int closes = 0, terminates = 0, watching = 0;
    std::function<std::optional<std::string>()> askForFile;
    std::vector<std::string> permissionHint;
    std::vector<std::string> withdrawn;
    std::vector<Control> focused;  // each control given the keyboard focus, in order
    int outerWidth = 0, outerHeight = 0;
    // When false, ShowBox records the box and returns at once, as if it were dismissed
    // immediately.
    bool modalWhileBusy = false;

    // A person's click on a check box: its state turns, then the click runs.
    void Tick(Control which) {
        // Turned before the click runs, so that a handler asking Checked sees the new state.
        checked[which] = !checked[which];
        logic->Clicked(which);
    }
    void Select(int index) {
        itemIndex = index;
        logic->DelaySelected();
    }
    bool TimerRunning(WindowTimer which) const { return timers.count(which) != 0; }

    // Runs what was handed to the window's thread until done() holds (the bound only keeps a
    // hung test from hanging the run).
    template <typename Pred>
    bool PumpUntil(Pred done) {
        // done() is called without mutex_ held, because Pump's condition locks it itself. With
        // nothing queued, 100000 rounds of 5 ms give up after roughly 500 seconds.
        for (int round = 0; round < 100000 && !done(); ++round) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The timeout lets done() be asked again when its answer changes without anything
                // being queued.
                cv_.wait_for(lock, std::chrono::milliseconds(5),
                             [this] { return !queue_.empty(); });
                if (queue_.empty())
                    continue;
                // Taken out under the lock but run after it is released, so that the function may
                // post more work or pump again from inside ShowBox.
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        return done();
    }
    // Also runs what the queued functions post in turn, but does not wait for work another thread
    // has yet to post.
    void Pump() {
        PumpUntil([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return queue_.empty();
        });
    }

    // --- FormView
    void SetCaption(Caption which, const std::string& text) override { captions[which] = text; }
    // Looks up without inserting, so captions.count() still tells a caption never set from one set
    // to empty.
    std::string CaptionOf(Caption which) const override {
        const auto it = captions.find(which);
        return it == captions.end() ? std::string() : it->second;
    }
    void SetStatusLook(StatusLook l) override { look = l; }
    void AppendLine(const std::string& line) override { lines.push_back(line); }
    void ClearLines() override { lines.clear(); }
    void SetGaugeMax(std::int64_t max) override {
        gaugeMax = max;
        gaugeSeen.emplace_back(gauge, gaugeMax);
    }
    void SetGaugeProgress(std::int64_t progress) override {
        gauge = progress;
        gaugeSeen.emplace_back(gauge, gaugeMax);
    }
    std::int64_t GaugeMax() const override { return gaugeMax; }
    void SetEnabled(Control which, bool e) override { enabled[which] = e; }
    bool Enabled(Control which) const override { return enabled.at(which); }
    void SetVisible(Control which, bool v) override { visible[which] = v; }
    bool Visible(Control which) const override { return visible.at(which); }
    bool Checked(Control which) const override {
        const auto it = checked.find(which);
        return it != checked.end() && it->second;
    }
    // Setting the state a box already has runs no click. The power box starts checked, so setting
    // it to true does nothing, while false stores the state and then runs Clicked.
    void SetChecked(Control which, bool c) override {
        if (Checked(which) == c)
            return;
        checked[which] = c;
        logic->Clicked(which);
    }
    // Flips the state without running Clicked, so undoing a click does not start its handler
    // again.
    void TakeBackCheck(Control which) override { checked[which] = !checked[which]; }
    int ItemIndex() const override { return itemIndex; }
    // Unlike Select, this does not call DelaySelected: an index set by the program is no
    // selection.
    void SetItemIndex(int index) override { itemIndex = index; }
    void Focus(Control which) override { focused.push_back(which); }
    void SetOuterSize(int width, int height) override {
        outerWidth = width;
        outerHeight = height;
    }
    void StartTimer(WindowTimer which, int ms) override { timers[which] = ms; }
    void StopTimer(WindowTimer which) override { timers.erase(which); }
    // Gives the full interval for as long as the timer runs, since no time passes here: started
    // with 5000, it stays at 5000 until stopped, then reads 0.
    int RemainingMs(WindowTimer which) const override {
        const auto it = timers.find(which);
        return it == timers.end() ? 0 : it->second;
    }
    void ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxOwner owner) override {
        boxes.push_back({text, caption, icon, owner});
        // A modal box: the window's thread goes on handling the update's hand-overs while it
        // is open, until it is withdrawn or nothing is left to wait for.
        if (modalWhileBusy && owner == BoxOwner::Window) {
            // Any withdrawal after this point closes the box, whatever its text, because the count
            // is compared and not the entry.
            const std::size_t before = withdrawn.size();
            PumpUntil([&] { return withdrawn.size() != before || !logic->WorkerBusy(); });
        }
    }
    void WithdrawBox(const std::string& text) override { withdrawn.push_back(text); }
    std::optional<std::string> AskForFile() override {
        return askForFile ? askForFile() : std::nullopt;
    }
    // Changes A to Z alone, so the bytes of multi-byte UTF-8 characters pass through untouched.
    std::string Lowered(const std::string& text) const override {
        std::string s = text;
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    std::vector<std::string> PermissionHint(const std::string&) const override {
        return permissionHint;
    }
    void StartWatching() override { ++watching; }
    bool OnWindowThread() const override { return std::this_thread::get_id() == thread_; }
    void RunOnWindowThread(const std::function<void()>& fn) override {
        // Run directly here: queueing and then waiting would block the very thread that has to
        // empty the queue.
        if (OnWindowThread()) {
            fn();
            return;
        }
        std::mutex doneMutex;
        std::condition_variable doneCv;
        bool done = false;
        // Capturing by reference holds because the caller stays in this function until done is
        // set; that takes a pump on the window's thread.
        PostToWindowThread([&] {
            fn();
            // Held through the notify, so the waiting caller cannot return and destroy doneCv
            // while it is still being signalled.
            std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            doneCv.notify_one();
        });
        std::unique_lock<std::mutex> lock(doneMutex);
        doneCv.wait(lock, [&] { return done; });
    }
    // Queues even when called on the window's thread; functions run in the order posted, at a
    // later pump.
    void PostToWindowThread(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fn));
        cv_.notify_one();
    }
    // Close and Terminate just count, so the logic's code after them still runs and can be
    // checked.
    void Close() override { ++closes; }
    void Terminate() override { ++terminates; }

private:
    // The thread that constructs the object counts as the window's thread, so the same one has to
    // do the pumping.
    std::thread::id thread_ = std::this_thread::get_id();
    // Guards queue_ alone; the recorded fields have no lock, so other threads should reach them
    // through the two hand-over methods.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace velkor::app::testing
