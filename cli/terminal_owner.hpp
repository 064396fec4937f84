#pragma once
// velkorctl's face of the update session: the message list becomes lines on standard output;
// the progress goes to standard error, so that standard output carries exactly the window's
// lines: on a terminal one live line (phase, bar, per cent, speed, time left), otherwise a
// line when a phase starts and at every further tenth.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "progress_line.hpp"
#include "velkor/clock.hpp"
#include "velkor/record/recording_backend.hpp"
#include "velkor/sinks.hpp"
#include "velkor/update/update_session.hpp"

namespace velkorctl {

class TerminalOwner : public velkor::SessionOwner, public velkor::MessageBoxSink {
public:
    struct Options {
        bool json = false;         // lines are only collected, nothing is printed
        bool progressBar = false;  // the live line on a terminal, else plain lines
        std::FILE* out = stdout;
        std::FILE* progress = stderr;
        // The terminal's width, asked at each draw: the live line is cut to it, since a line
        // that wraps leaves its first row behind at every redraw. Not set, or 0: drawn whole.
        std::function<int()> columns;
        // The console `progress` writes to (ConsoleOf): drawn with its calls, not escapes.
        std::optional<ConsoleApi> console;
    };
    // The clock gives the speed and the time left.
    TerminalOwner(const Options& options, const velkor::Clock& clock);

    // Where the message lines also go, as phases of the dock's recording (--record); null:
    // nowhere.
    void RecordPhasesTo(velkor::record::RecordingBackend* recorder) { recorder_ = recorder; }

    // The session whose results this face applies; set before its update starts.
    void SetSession(velkor::UpdateSession* session) { session_ = session; }

    // The message list (the session's lines and the thread's status lines).
    void AppendMemo(const std::string& line) override;
    void StatusLine(const std::string& line) override { AppendMemo(line); }
    void Progress(const velkor::UpdateProgress& progress) override;
    std::int64_t Result(velkor::UpdateResult result) override;
    void ShowWarningBox(const std::string& text, const std::string& caption) override;
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        velkor::BoxIcon icon) override;
    // A signal asked the program to end (StopSignals).
    bool StopRequested() const override;

    std::vector<std::string> Lines() const;
    std::vector<std::string> Warnings() const;  // boxes shown
    // Ends the progress line so that later output starts on a fresh line.
    void FinishProgress();

private:
    void PrintLine(const std::string& line);  // caller holds mutex_
    void ClearBar();                          // caller holds mutex_

    Options options_;
    velkor::UpdateSession* session_ = nullptr;
    velkor::record::RecordingBackend* recorder_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> warnings_;
    ProgressLine progressLine_;
    LiveRows live_;
    std::string shownLine_;  // the live line as last drawn
    const velkor::Clock& clock_;
    RedrawPace pace_;      // when the live line was last drawn
    int drawnPhase_ = -1;  // its phase and per cent then
    int drawnPercent_ = -1;
    std::uint32_t lastDone_ = 0;  // of the last report: a phase that starts over goes below it
};

}  // namespace velkorctl
