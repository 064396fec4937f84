/*
 * Opens a chosen dock, reads its flash back through a bridge, compares it with an image, and turns
 * the outcome into a printed line, a log entry, an exit code or JSON. OpenedDock owns the link for
 * a single command: Open must succeed before MakeBridge is used. ReadBackAndCompare does the
 * reading with live progress and ReportVerify the reporting; VerifyOpenedDock joins them for a
 * dock already open, while VerifyDockAfterUpdate first waits for the dock to return.
 */
#include "dock_flash.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.hpp"
#include "dock_select.hpp"
#include "velkor/build_config.hpp"

namespace velkorctl {

OpenedDock::OpenedDock() : access_(GetDockOptions()) {
    OpenLog(logger_);
    // env_ points at this object's own logger_ and boxes_, so it is valid only while the object
    // lives and stays in place.
    env_ = velkor::LinkEnv{&access_.backend(), &access_.clock(), &logger_, &boxes_};
}

// Also runs when Open failed or was not called.
OpenedDock::~OpenedDock() { velkor::HID(env_).Close(pair_); }

int OpenedDock::Open(const std::string& command) {
    velkor::HID hid(env_);
    DockEntry dock;
    // ChooseDock's exit code is passed on as it is, and path_ stays unset on failure.
    if (const int rc = ChooseDock(access_, env_, GetDockOptions().dockId, command, &dock, &lock_);
        rc != kExitOk)
        return rc;
    path_ = dock.info.path;
    if (!hid.OpenOverlapped(pair_, path_)) {
        if (hid.LastOpenError() == velkor::OpenError::PermissionDenied)
            std::cerr << PermissionHint(path_);
        else
            PrintError("the dock at " + path_ + " could not be opened");
        return kExitDockUnavailable;
    }
    return kExitOk;
}

// The bridge borrows the handles of pair_, which the destructor closes, so it must not outlive
// this object.
velkor::Bridge OpenedDock::MakeBridge() {
    velkor::BridgeIo io;
    io.env = env_;
    io.write_handle = pair_.first;
    io.read_handle = pair_.second;
    return velkor::Bridge(io);
}

FlashProgressDisplay::FlashProgressDisplay(std::string label, bool quiet)
    : label_(std::move(label)),
      quiet_(quiet),
      bar_(IsTerminal(stderr)),
      live_(stderr, ConsoleOf(stderr), [] { return TerminalColumns(stderr); }) {}

velkor::FlashProgress FlashProgressDisplay::Callback() {
    // Captures this: the display must stay alive and in place for as long as the callback may be
    // called.
    return [this](std::uint32_t done, std::uint32_t total) { Show(done, total); };
}

void FlashProgressDisplay::Show(std::uint32_t done, std::uint32_t total) {
    if (quiet_ || total == 0)
        return;
    // Widened first because done * 100 overflows 32 bits from 42,949,673 on. done must not exceed
    // total, since the bar's padding is what remains of kWidth.
    const int percent = static_cast<int>(std::uint64_t{done} * 100 / total);
    if (bar_) {
        // last_ holds the last percentage drawn for a bar, but the last tenth printed otherwise,
        // so each mode repeats nothing.
        if (percent == last_)
            return;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        const std::string line = label_ + " [" +
                                 std::string(static_cast<std::size_t>(filled), '#') +
                                 std::string(static_cast<std::size_t>(kWidth - filled), ' ') +
                                 "] " + std::to_string(percent) + "%";
        live_.Show({line});
    } else {
        // 47 per cent gives 40, so a redirected stream gets one line per tenth.
        const int step = percent / 10 * 10;
        if (step == last_)
            return;
        std::fprintf(stderr, "%s %d%%\n", label_.c_str(), step);
        last_ = step;
        return;
    }
    last_ = percent;
}

void FlashProgressDisplay::Finish() { live_.Clear(); }

velkor::VerifyResult ReadBackAndCompare(velkor::Bridge& bridge, const std::uint8_t* image,
                                        std::size_t size, const velkor::Tps65982FirmwareMap& map,
                                        bool quiet) {
    FlashProgressDisplay progress("Verifying", quiet);
    velkor::VerifyResult r = velkor::VerifyFlash(bridge, image, size, map, progress.Callback());
    // Removes the bar before the caller prints its verdict, which would otherwise land on the
    // bar's row.
    progress.Finish();
    return r;
}

// The line is logged even when quiet, which silences standard output only.
int ReportVerify(const velkor::VerifyResult& r, velkor::CLogger& logger, bool quiet) {
    VELKOR_LOG_AS(logger, "VerifyFlash", r.Line());
    if (!quiet)
        std::cout << r.Line() << std::endl;
    switch (r.outcome) {
    case velkor::VerifyResult::Outcome::Match:
        return kExitOk;
    case velkor::VerifyResult::Outcome::Differs:
        return kExitFlashDiffers;
    case velkor::VerifyResult::Outcome::ReadFailed:
        return kExitFlashReadFailed;
    case velkor::VerifyResult::Outcome::BadImage:
        break;
    }
    return kExitInvalidImage;
}

int VerifyOpenedDock(OpenedDock& dock, const std::uint8_t* image, std::size_t size,
                     const velkor::Tps65982FirmwareMap& map, bool quiet,
                     velkor::VerifyResult* result) {
    velkor::Bridge bridge = dock.MakeBridge();
    const velkor::VerifyResult r = ReadBackAndCompare(bridge, image, size, map, quiet);
    // result may be null, for callers that need just the exit code.
    if (result != nullptr)
        *result = r;
    return ReportVerify(r, dock.logger(), quiet);
}

// Tries at once and then every 100 ms until a comparison gives a verdict, the permission is
// refused or the time is up. The deadline is tested after each try, so waitMs 0 still gives one
// try, and 250 with quick failures gives tries at 0, 100, 200 and 300 ms. A read under way is not
// cut short.
AfterUpdateCheck VerifyDockAfterUpdate(const velkor::LinkEnv& env, std::string* path, int waitMs,
                                       const std::uint8_t* image, std::size_t size,
                                       const velkor::Tps65982FirmwareMap& map, bool progress,
                                       const velkor::DockKey& sameDock) {
    constexpr int kPollMs = 100;
    AfterUpdateCheck check;
    // Stands if the dock never returns, so that the result does not pass for a match.
    check.result.outcome = velkor::VerifyResult::Outcome::ReadFailed;
    std::string missing = "the dock did not come back";
    bool read = false;
    // A deadline on the clock: a read that fails slowly must not stretch the wait.
    const std::int64_t deadline = env.clock->now_ms() + waitMs;
    for (;;) {
        // Only the same dock: with several docks present the first one found may be another.
        const std::string found = velkor::FindDock(env.backend->Enumerate(), sameDock);
        if (!found.empty()) {
            velkor::OpenedBridge link(env, found);
            if (link.IsOpen()) {
                check.result = ReadBackAndCompare(link.bridge(), image, size, map, !progress);
                *path = found;
                read = true;
                // A failed read is tried again, as the dock may still be starting; a match, a
                // difference or a bad image is final.
                if (check.result.outcome != velkor::VerifyResult::Outcome::ReadFailed)
                    break;
            } else if (link.LastOpenError() == velkor::OpenError::PermissionDenied) {
                std::cerr << PermissionHint(found);
                missing = "the dock could not be opened";
                // Drops an earlier failed read, so the line names the permission problem instead.
                read = false;
                break;  // waiting does not mend a permission
            }
        }
        if (env.clock->now_ms() >= deadline)
            break;
        env.clock->sleep_ms(kPollMs);
    }
    if (read) {
        check.line = check.result.Line();
        // Quiet, so the verdict goes to the log and the caller gets its text in check.line.
        check.exitCode = ReportVerify(check.result, *env.logger, true);
    } else {
        check.line = "WARNING: Verify failed: " + missing;
        VELKOR_LOG_AS(*env.logger, "VerifyFlash", check.line);
    }
    return check;
}

// The keys depend on the outcome: address and span appear for a difference or a failed read, the
// two byte values only for a difference. Readers must not expect them in a match. ordered_json
// keeps the keys in the order set here.
nlohmann::ordered_json VerifyJson(const velkor::VerifyResult& r) {
    nlohmann::ordered_json j;
    switch (r.outcome) {
    case velkor::VerifyResult::Outcome::Match:
        j["result"] = "match";
        break;
    case velkor::VerifyResult::Outcome::Differs:
        j["result"] = "differs";
        break;
    case velkor::VerifyResult::Outcome::ReadFailed:
        j["result"] = "read-failed";
        break;
    case velkor::VerifyResult::Outcome::BadImage:
        j["result"] = "invalid-image";
        break;
    }
    j["line"] = r.Line();
    j["bytes_compared"] = r.bytesCompared;
    if (r.outcome == velkor::VerifyResult::Outcome::Differs ||
        r.outcome == velkor::VerifyResult::Outcome::ReadFailed) {
        j["address"] = r.address;
        j["span"] = r.span;
    }
    if (r.outcome == velkor::VerifyResult::Outcome::Differs) {
        j["flash_byte"] = r.actual;
        j["image_byte"] = r.expected;
    }
    return j;
}

}  // namespace velkorctl
