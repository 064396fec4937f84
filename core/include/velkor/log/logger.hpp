#pragma once
// The daily diagnostic log: Logs/log-Y-M-D.log below the working directory, one line per entry,
// flushed at once, one lock per entry so the window's and the update thread's lines never mix.
#include <fstream>
#include <locale>
#include <mutex>
#include <string>

namespace velkor {

class CLogger {
public:
    // Makes the user's default locale the process-wide one (falling back when it is not
    // installed) and remembers the one it replaced.
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Opens (appending) the file named for today's local date. The folder Logs is never made.
    bool Open();

    // One entry. message is UTF-8; characters the locale's codeset cannot hold become '?'.
    void Log(const std::string& message, const char* functionName, const char* sourceFile);

private:
    std::locale previous_;
    std::ofstream file_;
    std::mutex mutex_;
};

}  // namespace velkor

// The caller's function name and its source path (relative to the project root).
#define VELKOR_LOG(logger, message) (logger).Log((message), __func__, __FILE__)
// The same under a function name that is not the caller's own.
#define VELKOR_LOG_AS(logger, functionName, message) (logger).Log((message), (functionName), __FILE__)
