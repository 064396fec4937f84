/*
 * Checks a firmware image against the flash of the docks found, one thread per dock, and holds the
 * pieces such a parallel run is built from. Each dock gets a DockWork, which ties its lock key,
 * its slot on the shared board, its logger and its environment together. VerifyAllDocks builds
 * these one after another, then RunInParallel runs VerifyOne on each: lock, open, compare, close,
 * report. The threads share the board and the logger, while each result goes into an element of
 * its own. Only after the threads are joined are the exit codes tallied into a summary and one
 * exit code.
 */
#include "all_docks.hpp"

#include <thread>

#include "commands.hpp"
#include "console.hpp"
#include "dock_flash.hpp"
#include "dock_select.hpp"
#include "velkor/build_config.hpp"
#include "velkor/link/bridge.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/flash_verify.hpp"

namespace velkorctl {

// The initialisers read dock_, since the parameter dock has been moved from by then. They run in
// the order the members are declared, so dock_ must come before name_ and key_, name_ before slot_
// and view_, and logger_ before env_. env_ points at boxes_ in this same object, so a DockWork
// must stay at one address.
DockWork::DockWork(DockAccess& access, velkor::CLogger& logger, DockBoard& board, DockEntry dock,
                   bool tagLog)
    : access_(access),
      dock_(std::move(dock)),
      name_(ShortName(dock_)),
      key_(velkor::KeyOfDock(dock_.info, access.backend().Enumerate())),
      board_(board),
      slot_(board.Add(name_)),
      view_(logger, name_),
      logger_(tagLog ? &view_ : &logger),
      env_{&access.backend(), &access.clock(), logger_, &boxes_} {}

std::vector<std::string> DockWork::BoxesShown() const { return boxes_.shown; }

// Nothing waits for an answer here: the text is kept for BoxesShown and goes to the dock's slot as
// an error line, so one dock's message does not hold up the others.
void DockWork::BoardBoxes::ShowMessageBox(const std::string& text, const std::string& caption,
                                          velkor::BoxIcon) {
    shown.push_back(text);
    work_.board().ErrorLine(work_.slot(), caption + ": " + text);
}

DockBoard::Options BoardOnStderr(bool quiet) {
    DockBoard::Options options;
    options.quiet = quiet;
    options.progressBar = IsTerminal(stderr);
    // A function rather than a number, so the width is asked afresh at each call and follows a
    // resized terminal.
    options.columns = [] { return TerminalColumns(stderr); };
    options.console = ConsoleOf(stderr);
    return options;
}

// Returns only when every thread has ended, so work may capture the caller's locals by reference.
// Calls run at the same time and finish in no fixed order; an exception that leaves work ends the
// process.
void RunInParallel(std::size_t n, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back(work, i);
    for (std::thread& t : threads)
        t.join();
}

// With ok 2, current 1, failed 1 and the failed name A this gives "Summary: 4 docks: 2 updated, 1
// already current, 1 failed (A)".
std::string SummaryLine(const DockTally& t) {
    std::string line = "Summary: " + std::to_string(t.ok + t.current + t.failed) +
                       " docks: " + std::to_string(t.ok) + " updated, " +
                       std::to_string(t.current) + " already current, " + std::to_string(t.failed) +
                       " failed";
    for (std::size_t k = 0; k < t.failedNames.size(); ++k)
        line += (k == 0 ? " (" : ", ") + t.failedNames[k];
    return line + (t.failedNames.empty() ? "" : ")");
}

namespace {

struct VerifyOutcome {
    velkor::VerifyResult result;
    bool opened = false;
    bool denied = false;
    bool busy = false;  // another program holds the dock
    std::string line;   // why it was not opened, when no lock could be had
    // Starts as a failure, so an outcome that is never filled in cannot count as a match.
    int exitCode = kExitFlashReadFailed;
};

VerifyOutcome VerifyOne(DockWork& work, const std::uint8_t* image, std::size_t size,
                        const velkor::Tps65982FirmwareMap& map) {
    VerifyOutcome out;
    out.result.outcome = velkor::VerifyResult::Outcome::ReadFailed;
    std::string heldBy, lockError;
    // Held until the function returns, so it covers the open, the whole read and the close.
    const std::optional<velkor::DockLock> lock =
        velkor::DockLock::TryTake(work.key(), "velkorctl verify", &heldBy, &lockError);
    if (!lock) {
        // No lock and no error text means that another holder has the dock; an error text means
        // that locking itself failed.
        out.busy = lockError.empty();
        out.exitCode = out.busy ? kExitDockBusy : kExitDockUnavailable;
        out.line = out.busy ? DockInUseText(heldBy)
                            : "the dock cannot be locked against other programs: " + lockError;
        work.board().Line(work.slot(), out.line);
        return out;
    }
    velkor::HID hid(work.env());
    velkor::HidHandlePair pair;
    if (!hid.OpenOverlapped(pair, work.dock().info.path)) {
        hid.Close(pair);
        out.denied = hid.LastOpenError() == velkor::OpenError::PermissionDenied;
        out.exitCode = kExitDockUnavailable;
        const std::string line = velkor::kTextFailedToOpen;
        work.board().Line(work.slot(), line);
        if (out.denied && !work.dock().isVirtual)
#ifdef _WIN32
            work.board().ErrorLine(work.slot(), "access denied on " + work.dock().info.path +
                                                    " (another program may be using the dock)");
#else
            work.board().ErrorLine(work.slot(), "permission denied on " +
                                                    DeviceNode(work.dock().info.path) +
                                                    " (velkorctl info --dock " + work.name() +
                                                    " shows the udev rule that allows it)");
#endif
        return out;
    }
    out.opened = true;
    velkor::BridgeIo io;
    io.env = work.env();
    io.write_handle = pair.first;
    io.read_handle = pair.second;
    velkor::Bridge bridge(io);
    out.result = velkor::VerifyFlash(
        bridge, image, size, map, [&work](std::uint32_t done, std::uint32_t total) {
            work.board().Progress(work.slot(), "verifying", done, total);
        });
    hid.Close(pair);
    work.board().Finished(work.slot());
    out.exitCode = ReportVerify(out.result, work.logger(), true);
    work.board().Line(work.slot(), out.result.Line());
    return out;
}

}  // namespace

int VerifyAllDocks(const std::uint8_t* image, std::size_t size,
                   const velkor::Tps65982FirmwareMap& map, const std::string& source, bool json) {
    DockAccess access(GetManyDocksOptions());
    const std::vector<DockEntry> docks = access.Docks().value_or(std::vector<DockEntry>{});
    if (docks.empty()) {
        PrintError(NoDockFoundText());
        return kExitNoDock;
    }
    velkor::CLogger logger;
    OpenLog(logger);
    DockBoard board(BoardOnStderr(json));
    std::vector<std::unique_ptr<DockWork>> works;
    for (const DockEntry& d : docks)
        works.push_back(std::make_unique<DockWork>(access, logger, board, d, docks.size() > 1));
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<VerifyOutcome> outcomes(docks.size());
    RunInParallel(docks.size(), [&](std::size_t i) {
        outcomes[i] = VerifyOne(*works[i], image, size, map);
        // Printed from the dock's own thread, so the objects appear in the order the docks finish;
        // the "dock" and "path" fields tell them apart.
        if (json) {
            nlohmann::ordered_json j;
            j["dock"] = works[i]->name();
            j["path"] = works[i]->dock().info.path;
            j["image"] = source;
            j["exit_code"] = outcomes[i].exitCode;
            if (outcomes[i].opened) {
                // Needs a name: items() refers to the object, and a temporary in the loop header
                // could be gone before the first pass.
                const nlohmann::ordered_json verify = VerifyJson(outcomes[i].result);
                for (const auto& [key, value] : verify.items())
                    j[key] = value;
            } else if (!outcomes[i].line.empty()) {
                j["result"] = outcomes[i].busy ? "busy" : "not-locked";
                j["line"] = outcomes[i].line;
            } else {
                j["result"] = "not-opened";
                j["line"] = velkor::kTextFailedToOpen;
            }
            board.Print(JsonText(j) + "\n");
        }
    });

    DockTally tally;
    for (std::size_t i = 0; i < docks.size(); ++i) {
        if (outcomes[i].exitCode == kExitOk) {
            ++tally.ok;
        } else {
            ++tally.failed;
            tally.failedNames.push_back(works[i]->name());
        }
    }
    if (!json) {
        std::string summary = "Verified " + std::to_string(docks.size()) +
                              " docks: " + std::to_string(tally.ok) + " match, " +
                              std::to_string(tally.failed) + " failed";
        for (std::size_t k = 0; k < tally.failedNames.size(); ++k)
            summary += (k == 0 ? " (" : ", ") + tally.failedNames[k];
        board.Print(summary + (tally.failedNames.empty() ? "\n" : ")\n"));
    }
    return tally.failed == 0 ? kExitOk : kExitSomeDocksFailed;
}

}  // namespace velkorctl
