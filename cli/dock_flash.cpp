#include "dock_flash.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.hpp"
#include "velkor/build_config.hpp"

namespace velkorctl {

OpenedDock::OpenedDock() : access_(GetDockOptions()) {
    logger_.Open();  // entries go to Logs/ when that folder exists, as the window's do
    env_ = velkor::LinkEnv{&access_.backend(), &access_.clock(), &logger_, &boxes_};
}

OpenedDock::~OpenedDock() { velkor::HID(env_).Close(pair_); }

int OpenedDock::Open() {
    velkor::HID hid(env_);
    if (!hid.EnumHidDeviceSymvols(path_, velkor::kDevicePathCapacity, velkor::kMatchText)) {
        PrintError(std::string("no dock found (looking for ") + velkor::kMatchText + ")");
        return kExitNoDock;
    }
    if (!hid.OpenOverlapped(pair_, path_)) {
        if (hid.LastOpenError() == velkor::OpenError::PermissionDenied)
            std::cerr << PermissionHint(path_);
        else
            PrintError("the dock at " + path_ + " could not be opened");
        return kExitDockUnavailable;
    }
    return kExitOk;
}

velkor::Bridge OpenedDock::MakeBridge() {
    velkor::BridgeIo io;
    io.env = env_;
    io.write_handle = pair_.first;
    io.read_handle = pair_.second;
    return velkor::Bridge(io);
}

FlashProgressDisplay::FlashProgressDisplay(std::string label, bool quiet)
    : label_(std::move(label)), quiet_(quiet), bar_(isatty(fileno(stderr)) != 0) {}

velkor::FlashProgress FlashProgressDisplay::Callback() {
    return [this](std::uint32_t done, std::uint32_t total) { Show(done, total); };
}

void FlashProgressDisplay::Show(std::uint32_t done, std::uint32_t total) {
    if (quiet_ || total == 0)
        return;
    const int percent = static_cast<int>(std::uint64_t{done} * 100 / total);
    if (bar_) {
        if (percent == last_)
            return;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r%s [%s%s] %d%%", label_.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        shown_ = true;
    } else {
        const int step = percent / 10 * 10;
        if (step == last_)
            return;
        std::fprintf(stderr, "%s %d%%\n", label_.c_str(), step);
        last_ = step;
        return;
    }
    std::fflush(stderr);
    last_ = percent;
}

void FlashProgressDisplay::Finish() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    shown_ = false;
}

int VerifyOpenedDock(OpenedDock& dock, const std::uint8_t* image, std::size_t size,
                     const velkor::Tps65982FirmwareMap& map, bool json,
                     velkor::VerifyResult* result) {
    velkor::Bridge bridge = dock.MakeBridge();
    FlashProgressDisplay progress("Verifying", json);
    const velkor::VerifyResult r = velkor::VerifyFlash(bridge, image, size, map, progress.Callback());
    progress.Finish();
    VELKOR_LOG_AS(dock.logger(), "VerifyFlash", r.Line());
    if (!json)
        std::cout << r.Line() << std::endl;
    if (result != nullptr)
        *result = r;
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

}  // namespace velkorctl
