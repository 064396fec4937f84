#include "terminal_owner.hpp"

#include "console.hpp"
#include "stop_signals.hpp"

namespace velkorctl {

TerminalOwner::TerminalOwner(const Options& options, const velkor::Clock& clock)
    : options_(options), progressLine_(clock), clock_(clock) {}

void TerminalOwner::ClearBar() {
    if (barShown_ && !options_.json) {
        std::fputs(EraseLine(shownLine_.size(), StderrTakesEscapes()).c_str(), options_.progress);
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
    if (recorder_ != nullptr)
        recorder_->Phase(line);
    PrintLine(line);
}

void TerminalOwner::Progress(const velkor::UpdateProgress& progress) {
    std::lock_guard lock(mutex_);
    if (options_.json)
        return;
    if (options_.progressBar) {
        // A new phase or per cent is drawn at once; the speed and time left alone at most five
        // times a second, so that a slow console (Windows') never holds the update up.
        const int phase = static_cast<int>(progress.phase);
        const int percent = ProgressLine::Percent(progress);
        const bool moved = phase != drawnPhase_ || percent != drawnPercent_;
        if (barShown_ && !moved && clock_.now() - drawnAt_ < std::chrono::milliseconds(200))
            return;
        const std::string line =
            FitToColumns(progressLine_.Live(progress), options_.columns ? options_.columns() : 0);
        if (line == shownLine_ && barShown_)
            return;
        drawnAt_ = clock_.now();
        drawnPhase_ = phase;
        drawnPercent_ = percent;
        const std::size_t shown = barShown_ ? shownLine_.size() : 0;
        std::fputs(OverwriteLine(line, shown, StderrTakesEscapes()).c_str(), options_.progress);
        std::fflush(options_.progress);
        shownLine_ = line;
        barShown_ = true;
        return;
    }
    if (const auto line = progressLine_.Plain(progress)) {
        std::fprintf(options_.progress, "%s\n", line->c_str());
        std::fflush(options_.progress);
    }
}

std::int64_t TerminalOwner::Result(velkor::UpdateResult result) {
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
                                   velkor::BoxIcon) {
    ShowWarningBox(text, caption);
}

bool TerminalOwner::StopRequested() const { return StopSignals::Requested(); }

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

}  // namespace velkorctl
