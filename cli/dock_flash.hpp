#pragma once
// What read-flash, verify and update --verify share: the first dock opened on the window's
// side of the pair, and a progress display for long flash reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "docks.hpp"
#include "console.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/link/dock_lock.hpp"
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
    int Open(const std::string& command);
    velkor::Bridge MakeBridge();  // writes on first, reads on second, as the window does
    const std::string& path() const { return path_; }
    velkor::CLogger& logger() { return logger_; }

private:
    DockAccess access_;
    TerminalBoxes boxes_;
    velkor::CLogger logger_;
    velkor::LinkEnv env_;
    std::string path_;
    std::optional<velkor::DockLock> lock_;  // outlives the pair (members end in reverse)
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
    LiveRows live_;
    int last_ = -1;
};

// Reads the dock's copy of what an update writes and compares it with the image, showing
// progress on stderr unless quiet.
velkor::VerifyResult ReadBackAndCompare(velkor::Bridge& bridge, const std::uint8_t* image,
                                        std::size_t size, const velkor::Tps65982FirmwareMap& map,
                                        bool quiet);

// Logs the result's line and prints it on stdout (unless quiet); returns kExitOk,
// kExitFlashDiffers, kExitFlashReadFailed or kExitInvalidImage.
int ReportVerify(const velkor::VerifyResult& r, velkor::CLogger& logger, bool quiet);

int VerifyOpenedDock(OpenedDock& dock, const std::uint8_t* image, std::size_t size,
                     const velkor::Tps65982FirmwareMap& map, bool quiet,
                     velkor::VerifyResult* result);

// After an update whose pair is closed: verifies the dock that sameDock names (at *path, or
// wherever it comes back after a reset) within waitMs on env's clock; no other dock is read. A read
// cut short by the dock going away is tried again until then. *path becomes where the dock was
// read. The line is logged; showing it is the caller's.
struct AfterUpdateCheck {
    velkor::VerifyResult result;  // ReadFailed with address 0 when no dock could be read
    std::string line;
    int exitCode = kExitFlashReadFailed;
};
AfterUpdateCheck VerifyDockAfterUpdate(const velkor::LinkEnv& env, std::string* path, int waitMs,
                                       const std::uint8_t* image, std::size_t size,
                                       const velkor::Tps65982FirmwareMap& map, bool progress,
                                       const velkor::DockKey& sameDock);

// The result for --json output: result, line, bytes_compared and, on a failure, where.
nlohmann::ordered_json VerifyJson(const velkor::VerifyResult& r);

}  // namespace velkorctl
