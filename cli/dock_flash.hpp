#pragma once
// What read-flash, verify and update --verify share: the first dock opened on the window's
// side of the pair, and a progress display for long flash reads.
#include <cstdint>
#include <memory>
#include <string>

#include "docks.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/update/flash_verify.hpp"

namespace velkorctl {

// The first dock, open for flash reads. Closes its pair when destroyed.
class OpenedDock {
public:
    OpenedDock();
    ~OpenedDock();
    OpenedDock(const OpenedDock&) = delete;
    OpenedDock& operator=(const OpenedDock&) = delete;

    // Finds and opens the first dock; on failure prints why (with the udev rule to install
    // when permission is missing) and returns the exit code, else kExitOk.
    int Open();
    velkor::Bridge MakeBridge();  // writes on first, reads on second, as the window does
    const std::string& path() const { return path_; }
    velkor::CLogger& logger() { return logger_; }

private:
    DockAccess access_;
    TerminalBoxes boxes_;
    velkor::CLogger logger_;
    velkor::LinkEnv env_;
    std::string path_;
    velkor::HidHandlePair pair_;
};

// "label [####    ] 42%" on a terminal, else a line at every tenth; nothing when quiet.
class FlashProgressDisplay {
public:
    FlashProgressDisplay(std::string label, bool quiet);
    ~FlashProgressDisplay() { Finish(); }
    velkor::FlashProgress Callback();
    void Finish();  // ends the bar's line

private:
    void Show(std::uint32_t done, std::uint32_t total);

    std::string label_;
    bool quiet_;
    bool bar_;
    bool shown_ = false;
    int last_ = -1;
};

// Reads the dock's copy of what an update writes and compares it with the image; prints the
// result line on stdout (unless json) and returns kExitOk, kExitFlashDiffers or
// kExitFlashReadFailed.
int VerifyOpenedDock(OpenedDock& dock, const std::uint8_t* image, std::size_t size,
                     const velkor::Tps65982FirmwareMap& map, bool json,
                     velkor::VerifyResult* result = nullptr);

}  // namespace velkorctl
