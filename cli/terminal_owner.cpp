#include "terminal_owner.hpp"

#include "console.hpp"
#include "stop_signals.hpp"

namespace velkorctl {

TerminalOwner::TerminalOwner(const Options& options, const velkor::Clock& clock)
    : options_(options),
      progressLine_(clock),
      live_(options.progress, options.console, options.columns),
      clock_(clock) {}

void TerminalOwner::ClearBar() {
    live_.Clear();
    shownLine_.clear();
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
    // Recorded and listed under one lock, so the recording has the lines in the same order as
    // Lines().
    if (recorder_ != nullptr)
        recorder_->Phase(line);
    PrintLine(line);
}

void TerminalOwner::Progress(const velkor::UpdateProgress& progress) {
    std::lock_guard lock(mutex_);
    if (options_.json)
        return;
    if (options_.progressBar) {
        // The update's own thread draws: paced, a new phase (or one that starts over) and a
        // phase's end at once.
        const int phase = static_cast<int>(progress.phase);
        const int percent = ProgressLine::Percent(progress);
        const bool newPhase = phase != drawnPhase_ || progress.done < lastDone_;
        lastDone_ = progress.done;
        const bool end = percent == 100 && drawnPercent_ != 100;
        if (!pace_.Due(newPhase || end, live_.Shown() > 0, clock_.now()))
            return;
        const std::string line = progressLine_.Live(progress);
        if (line == shownLine_ && live_.Shown() > 0)
            return;
        pace_.Drawn(clock_.now());
        drawnPhase_ = phase;
        drawnPercent_ = percent;
        live_.Show({line});
        shownLine_ = line;
        return;
    }
    if (const auto line = progressLine_.Plain(progress)) {
        std::fprintf(options_.progress, "%s\n", line->c_str());
        std::fflush(options_.progress);
    }
}

// mutex_ must not be held here: AppendMemo locks it when the session's lines come back, and a
// std::mutex locked twice by one thread is undefined behaviour.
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
    // No lock here, because ShowWarningBox takes it.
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
