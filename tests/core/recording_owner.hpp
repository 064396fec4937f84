#pragma once
// An UpdateOwner for tests: records every hand-over in order, answers WM_USER+2 with 0 (as the
// window does) and lets a test act inside a hand-over. Safe to call from the update thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/log/logger.hpp"
#include "velkor/update/update_owner.hpp"

namespace velkor::testing {

struct OwnerEvent {
    enum class Kind { Status, Progress, Message, Box };
    Kind kind;
    std::string text;  // status line or box text
    std::uint32_t wparam = 0;
    std::int64_t lparam = 0;    // a message's lParam, or the bytes done of a progress report
    UpdateProgress progress{};  // a progress report
};

inline bool IsWritePhase(UpdatePhase phase) {
    return phase == UpdatePhase::WriteRegion1 || phase == UpdatePhase::WriteRegion0;
}

class RecordingOwner : public UpdateOwner {
public:
    RecordingOwner(CLogger& logger, std::uint8_t pcbNumberId)
        : logger_(logger), pcb_(pcbNumberId) {}

    void StatusToMemo(const std::string& line) override {
        std::lock_guard lock(mutex_);
        events_.push_back({OwnerEvent::Kind::Status, line});
    }
    void PostProgress(const UpdateProgress& progress) override {
        std::function<void(const UpdateProgress&)> hook;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({OwnerEvent::Kind::Progress, {}, 0, progress.done, progress});
            hook = onProgress;
        }
        if (hook)
            hook(progress);
    }
    std::int64_t SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) override {
        std::function<std::int64_t(std::uint32_t)> hook;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({OwnerEvent::Kind::Message, {}, wparam, lparam});
            hook = onMessage;
        }
        return hook ? hook(wparam) : 0;
    }
    void ShowWarningBox(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        events_.push_back({OwnerEvent::Kind::Box, text + "|" + caption});
    }
    CLogger& Logger() override { return logger_; }
    std::uint8_t PcbNumberId() const override { return pcb_; }

    std::vector<OwnerEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> StatusLines() const { return Texts(OwnerEvent::Kind::Status); }
    std::vector<std::string> Boxes() const { return Texts(OwnerEvent::Kind::Box); }
    // Bytes read back so far, from the reports of the read-back phase.
    std::vector<std::int64_t> ReadBackProgress() const {
        std::vector<std::int64_t> out;
        for (const auto& e : Events())
            if (e.kind == OwnerEvent::Kind::Progress && e.progress.phase == UpdatePhase::ReadBack)
                out.push_back(e.lparam);
        return out;
    }
    // Bytes confirmed so far, from the reports of the write phases.
    std::vector<std::int64_t> Progress() const {
        std::vector<std::int64_t> out;
        for (const auto& e : Events())
            if (e.kind == OwnerEvent::Kind::Progress && IsWritePhase(e.progress.phase))
                out.push_back(e.lparam);
        return out;
    }
    std::vector<UpdateProgress> ProgressReports() const {
        std::vector<UpdateProgress> out;
        for (const auto& e : Events())
            if (e.kind == OwnerEvent::Kind::Progress)
                out.push_back(e.progress);
        return out;
    }
    // WM_USER+2 wParams in order.
    std::vector<std::uint32_t> Messages() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : Events())
            if (e.kind == OwnerEvent::Kind::Message)
                out.push_back(e.wparam);
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Answer for WM_USER+2 (runs on the update thread); null answers 0.
    std::function<std::int64_t(std::uint32_t)> onMessage;
    // Called on the update thread after a progress report is recorded.
    std::function<void(const UpdateProgress&)> onProgress;

private:
    std::vector<std::string> Texts(OwnerEvent::Kind kind) const {
        std::vector<std::string> out;
        for (const auto& e : Events())
            if (e.kind == kind)
                out.push_back(e.text);
        return out;
    }

    CLogger& logger_;
    std::uint8_t pcb_;
    mutable std::mutex mutex_;
    std::vector<OwnerEvent> events_;
};

}  // namespace velkor::testing
