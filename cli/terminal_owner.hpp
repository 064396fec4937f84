#pragma once
// velkorctl's face of the update session: the message list becomes lines on standard output,
// the gauge a progress bar on a terminal (plain percentages otherwise), both on standard error
// so that standard output carries exactly the window's lines.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/sinks.hpp"
#include "velkor/update/update_session.hpp"

namespace velkor::cli {

class TerminalOwner : public SessionOwner, public MessageBoxSink {
public:
    struct Options {
        bool json = false;         // lines are only collected, nothing is printed
        bool progressBar = false;  // a bar on a terminal, else plain percentages
        std::FILE* out = stdout;
        std::FILE* progress = stderr;
    };
    explicit TerminalOwner(const Options& options);

    // The session whose results this face applies; set before its update starts.
    void SetSession(UpdateSession* session) { session_ = session; }

    // The message list (the session's lines and the thread's status lines).
    void AppendMemo(const std::string& line) override;
    void StatusLine(const std::string& line) override { AppendMemo(line); }
    void Progress(const UpdateProgress& progress) override;
    std::int64_t Result(UpdateResult result) override;
    void ShowWarningBox(const std::string& text, const std::string& caption) override;
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        BoxIcon icon) override;

    std::vector<std::string> Lines() const;
    std::vector<std::string> Warnings() const;  // boxes shown
    // Ends the progress line so that later output starts on a fresh line.
    void FinishProgress();

private:
    void PrintLine(const std::string& line);  // caller holds mutex_
    void ClearBar();                          // caller holds mutex_

    Options options_;
    UpdateSession* session_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> warnings_;
    UpdatePhase lastPhase_ = UpdatePhase::Erase;
    int lastPercent_ = -1;
    bool barShown_ = false;
};

}  // namespace velkor::cli
