#include "terminal_owner.hpp"

#include <algorithm>

namespace velkor::cli {

namespace {
constexpr int kBarWidth = 40;

bool IsWritePhase(UpdatePhase phase) {
    return phase == UpdatePhase::WriteRegion1 || phase == UpdatePhase::WriteRegion0;
}
}  // namespace

TerminalOwner::TerminalOwner(const Options& options) : options_(options) {}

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

void TerminalOwner::Progress(const UpdateProgress& progress) {
    if (!IsWritePhase(progress.phase) || progress.total == 0)
        return;
    std::lock_guard lock(mutex_);
    if (options_.json)
        return;
    if (progress.phase != lastPhase_) {
        lastPhase_ = progress.phase;
        lastPercent_ = -1;
    }
    const int percent = static_cast<int>(
        std::clamp<std::int64_t>(std::int64_t{progress.done} * 100 / progress.total, 0, 100));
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
        lastPercent_ = percent;
        return;
    }
    // A line at every tenth, so a log of the run stays short; a new phase starts again.
    const int step = percent / 10 * 10;
    if (step == lastPercent_)
        return;
    std::fprintf(options_.progress, "%d%%\n", step);
    std::fflush(options_.progress);
    lastPercent_ = step;
}

std::int64_t TerminalOwner::Result(UpdateResult result) {
    // The command's thread only waits for the update, so the session is applied here; its
    // lines come back through AppendMemo.
    if (session_ != nullptr)
        session_->ApplyResult(result);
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
