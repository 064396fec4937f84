#pragma once
// velkorctl's stand-in for the window during an update: the message list becomes lines on
// standard output, the gauge a progress bar on a terminal (plain percentages otherwise), both
// on standard error so that standard output carries exactly the window's lines.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "velkor/sinks.hpp"
#include "velkor/update/update_owner.hpp"

namespace velkor::cli {

class TerminalOwner : public UpdateOwner, public MemoSink, public MessageBoxSink {
public:
    struct Options {
        bool json = false;      // lines are only collected, nothing is printed
        bool progressBar = false;  // a bar on a terminal, else plain percentages
        std::FILE* out = stdout;
        std::FILE* progress = stderr;
    };
    TerminalOwner(CLogger& logger, std::uint8_t pcbNumberId, const Options& options);

    // The message list (window's own lines and the thread's status lines).
    void AppendMemo(const std::string& line) override;
    void StatusToMemo(const std::string& line) override { AppendMemo(line); }

    // The gauge.
    void SetGaugeMax(std::int64_t maxValue);
    void PostProgress(std::uint32_t wparam, std::int64_t lparam) override;

    // WM_USER+2 as the window handles it; always answers 0.
    std::int64_t SendUpdateMessage(std::uint32_t wparam, std::int64_t lparam) override;

    void ShowWarningBox(const std::string& text, const std::string& caption) override;
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        BoxIcon icon) override;
    CLogger& Logger() override { return logger_; }
    std::uint8_t PcbNumberId() const override { return pcb_; }

    // What the final report said: -1 none yet, else its wParam.
    int FinalReport() const;
    bool ResetAnnounced() const;
    std::vector<std::string> Lines() const;
    std::vector<std::string> Warnings() const;  // boxes shown
    // Ends the progress line so that later output starts on a fresh line.
    void FinishProgress();

private:
    void PrintLine(const std::string& line);  // caller holds mutex_
    void ClearBar();                          // caller holds mutex_

    CLogger& logger_;
    std::uint8_t pcb_;
    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> warnings_;
    std::int64_t gaugeMax_ = 1;
    int lastPercent_ = -1;
    bool barShown_ = false;
    bool resetInProgress_ = false;
    int finalReport_ = -1;
};

}  // namespace velkor::cli
