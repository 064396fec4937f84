#pragma once
// Every dock at once: update --all and verify --all run each dock present on a thread of its
// own, with its own handles, its own tagged log view and its own lines on the shared board, so
// that one dock's failure or removal leaves the others alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dock_board.hpp"
#include "docks.hpp"
#include "velkor/image/firmware_map.hpp"
#include "velkor/link/dock_key.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sinks.hpp"

namespace velkorctl {

// One dock's share of a run: its entry, its board slot, its log view and link environment.
class DockWork {
public:
    DockWork(DockAccess& access, velkor::CLogger& logger, DockBoard& board, DockEntry dock,
             bool tagLog);
    DockWork(const DockWork&) = delete;
    DockWork& operator=(const DockWork&) = delete;

    const DockEntry& dock() const { return dock_; }
    const std::string& name() const { return name_; }
    // What names this dock after a reset (taken when the work began, among the docks then).
    const velkor::DockKey& key() const { return key_; }
    int slot() const { return slot_; }
    DockBoard& board() { return board_; }
    velkor::CLogger& logger() { return *logger_; }
    const velkor::LinkEnv& env() const { return env_; }
    // A status line of this dock's update, for its recording (--record).
    void RecordPhase(const std::string& line) { access_.Phase(key_, line); }
    // The HID layer's boxes of this dock, as shown.
    std::vector<std::string> BoxesShown() const;

private:
    class BoardBoxes final : public velkor::MessageBoxSink {
    public:
        explicit BoardBoxes(DockWork& work) : work_(work) {}
        void ShowMessageBox(const std::string& text, const std::string& caption,
                            velkor::BoxIcon icon) override;
        std::vector<std::string> shown;

    private:
        DockWork& work_;
    };

    DockAccess& access_;
    DockEntry dock_;
    std::string name_;
    velkor::DockKey key_;
    DockBoard& board_;
    int slot_;
    velkor::CLogger view_;
    velkor::CLogger* logger_;
    BoardBoxes boxes_{*this};
    velkor::LinkEnv env_;
};

// The board's options for standard error: live lines where it is a terminal that draws escapes,
// cut to its width; nothing but what Print is given when quiet (--json).
DockBoard::Options BoardOnStderr(bool quiet);

// Runs work(i) for i in [0, n) on n threads and waits for all of them.
void RunInParallel(std::size_t n, const std::function<void(std::size_t)>& work);

// verify --all: reads back every dock in parallel and compares it with the image. Prints one
// line per dock (--json: one JSON object per line) and returns kExitOk only when every dock
// matched, kExitNoDock when none is present, else kExitSomeDocksFailed.
int VerifyAllDocks(const std::uint8_t* image, std::size_t size,
                   const velkor::Tps65982FirmwareMap& map, const std::string& source, bool json);

// The counts a run of several docks ends with.
struct DockTally {
    int ok = 0;       // updated
    int current = 0;  // already current
    int failed = 0;
    std::vector<std::string> failedNames;
};

// "Summary: 4 docks: 3 updated, 0 already current, 1 failed (dock2)".
std::string SummaryLine(const DockTally& tally);

}  // namespace velkorctl
