#include "terminal_owner.hpp"

#include <algorithm>

#include "velkor/log/logger.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor::cli {

namespace {
constexpr int kBarWidth = 40;
}

TerminalOwner::TerminalOwner(CLogger& logger, std::uint8_t pcbNumberId, const Options& options)
    : logger_(logger), pcb_(pcbNumberId), options_(options) {}

void TerminalOwner::ClearBar() {
    if (barShown_ && !options_.json) {
        std::fputs("\r\033[K", options_.progress);
        std::fflush(options_.progress);
    }
    barShown_ = false;
}

void TerminalOwner::PrintLine(const std::string& line) {
    lines_.push_back(line);
    if (options_.json)
        return;
    ClearBar();
    std::fputs(line.c_str(), options_.out);
    std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void TerminalOwner::AppendMemo(const std::string& line) {
    std::lock_guard lock(mutex_);
    PrintLine(line);
}

void TerminalOwner::SetGaugeMax(std::int64_t maxValue) {
    std::lock_guard lock(mutex_);
    gaugeMax_ = std::max<std::int64_t>(maxValue, 1);
    lastPercent_ = -1;
}

void TerminalOwner::PostProgress(std::uint32_t wparam, std::int64_t lparam) {
    if (wparam != kProgressOfRange)
        return;
    std::lock_guard lock(mutex_);
    if (options_.json)
        return;
    const int percent = static_cast<int>(std::clamp<std::int64_t>(lparam * 100 / gaugeMax_, 0, 100));
    if (options_.progressBar) {
        if (percent == lastPercent_ && barShown_)
            return;
        const int filled = percent * kBarWidth / 100;
        std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                          std::to_string(percent) + "%";
        std::fputs(bar.c_str(), options_.progress);
        std::fflush(options_.progress);
        barShown_ = true;
    } else {
        // A line at every tenth, so a log of the run stays short; a new range starts again.
        const int step = percent / 10 * 10;
        if (step == lastPercent_)
            return;
        std::fprintf(options_.progress, "%d%%\n", step);
        std::fflush(options_.progress);
        lastPercent_ = step;
        return;
    }
    lastPercent_ = percent;
}

std::int64_t TerminalOwner::SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) {
    std::lock_guard lock(mutex_);
    const UpdateMessageEffect effect = UpdateMessageEffectFor(wparam, lparam, resetInProgress_);
    if (effect.logEntry != nullptr)
        VELKOR_LOG_AS(logger_, "WndProc", effect.logEntry);
    if (effect.setResetInProgress)
        resetInProgress_ = true;
    for (const std::string& line : effect.memoLines)
        PrintLine(line);
    if (effect.status == UpdateMessageEffect::Status::Completed)
        finalReport_ = 0;
    else if (effect.status == UpdateMessageEffect::Status::Failed)
        finalReport_ = 1;
    return 0;
}

void TerminalOwner::ShowWarningBox(const std::string& text, const std::string& caption) {
    std::lock_guard lock(mutex_);
    warnings_.push_back(text);
    if (!options_.json) {
        ClearBar();
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

void TerminalOwner::ShowMessageBox(const std::string& text, const std::string& caption,
                                   BoxIcon) {
    ShowWarningBox(text, caption);
}

int TerminalOwner::FinalReport() const {
    std::lock_guard lock(mutex_);
    return finalReport_;
}

bool TerminalOwner::ResetAnnounced() const {
    std::lock_guard lock(mutex_);
    return resetInProgress_;
}

std::vector<std::string> TerminalOwner::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> TerminalOwner::Warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
}

void TerminalOwner::FinishProgress() {
    std::lock_guard lock(mutex_);
    ClearBar();
}

}  // namespace velkor::cli
