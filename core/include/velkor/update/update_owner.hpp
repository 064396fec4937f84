#pragma once
// What the update thread needs from whoever started it: the update session (or a test). The
// thread owns nothing of its owner's; the owner keeps what it lends unchanged until the final
// report has been answered.
#include <cstdint>
#include <string>

#include "velkor/update/update_reports.hpp"

namespace velkor {

class CLogger;

// The window's message numbers for the hand-overs (WM_USER+2 waited for, WM_USER+3 not).
inline constexpr std::uint32_t kMsgUpdateResult = 0x0400 + 2;
inline constexpr std::uint32_t kMsgUpdateProgress = 0x0400 + 3;

class UpdateOwner {
public:
    virtual ~UpdateOwner() = default;

    // Appends a line to the message list; returns once it is shown (the thread waits).
    virtual void StatusToMemo(const std::string& line) = 0;

    // Progress of the running phase; must not block the thread.
    virtual void PostProgress(const UpdateProgress& progress) = 0;

    // WM_USER+2: the reset announcement (wparam 2) and the final report (0 success, 1 failure).
    // Blocks until the owner has handled it; 0 is the go-ahead.
    virtual std::int64_t SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) = 0;

    // A warning box the owner shows on its own thread while the worker waits. The update uses
    // it once: when the controller's power cannot be switched on again at the end.
    virtual void ShowWarningBox(const std::string& text, const std::string& caption) = 0;

    // The application's title: the caption of that warning box. Added for the box; owners that
    // show no title of their own keep the default.
    virtual std::string ApplicationTitle() const { return "Velkor Updater"; }

    virtual CLogger& Logger() = 0;

    // Asked at each safe point of the writes (a startable copy in place, nothing half written):
    // true stops the update there, with the controller's power back on. Called from the thread.
    virtual bool StopRequested() const { return false; }

    // The board code this build serves (PCB_NUMBER_ID).
    virtual std::uint8_t PcbNumberId() const = 0;
};

}  // namespace velkor
