#pragma once
// What every device-link test needs: a virtual clock, a scripted backend, a logger writing into
// a temporary folder, and recorders for status lines, memo lines and message boxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../test_dir.hpp"
#include "fake_backend.hpp"
#include "velkor/clock.hpp"
#include "velkor/link/hid.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/sinks.hpp"

namespace velkor::testing {

struct Recorder : StatusSink, MemoSink, MessageBoxSink {
    std::vector<std::string> status;
    std::vector<std::string> memo;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
    void ShowStatus(const std::string& line) override { status.push_back(line); }
    void AppendMemo(const std::string& line) override { memo.push_back(line); }
    void ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon) override {
        boxes.emplace_back(text, caption);
    }
};

// (function name, message) of a log entry.
using LogEntry = std::pair<std::string, std::string>;

class LinkTest : public ::testing::Test {
protected:
    LinkTest() {
        std::filesystem::create_directory("Logs");
        logger = std::make_unique<CLogger>([] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 0;
            t.tm_mday = 2;
            return t;
        });
        logger->Open();
        env.backend = &backend;
        env.clock = &clock;
        env.logger = logger.get();
        env.boxes = &rec;
    }

    // Every entry so far, in order.
    std::vector<LogEntry> Log() const {
        std::vector<LogEntry> entries;
        const std::string text = ReadAll(cwd.path() / "Logs" / "log-2026-1-2.log");
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            const std::size_t close = line.find("] ");
            if (close == std::string::npos)
                continue;
            // "[stamp  Info<source> 109<function padded to 37>] message"
            std::size_t start = line.find(" 109", 26);
            if (start == std::string::npos || start > close)
                continue;
            start = line.find_first_not_of(' ', start + 4);
            entries.emplace_back(line.substr(start, close - start), line.substr(close + 2));
        }
        return entries;
    }

    ScopedTempCwd cwd;
    Clock clock{Clock::Mode::Virtual};
    FakeBackend backend{clock};
    Recorder rec;
    std::unique_ptr<CLogger> logger;
    LinkEnv env;
};

}  // namespace velkor::testing
