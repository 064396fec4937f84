#pragma once
// The daily diagnostic log: Logs/log-Y-M-D.log below the working directory, one line per entry,
// flushed at once, one lock per entry so the window's and the update thread's lines never mix.
#include <cstdio>
#include <ctime>
#include <functional>
#include <locale>
#include <mutex>
#include <string>

namespace velkor {

class CLogger {
public:
    // Local broken-down time of "now". Tests pass their own to fix the date.
    using LocalTimeSource = std::function<std::tm()>;

    // Makes the user's default locale the process-wide one (falling back when it is not
    // installed) and remembers the one it replaced.
    CLogger();
    explicit CLogger(LocalTimeSource now);
    // A view of target for one dock among several: each entry goes to target's file with
    // "[tag] " before its message, so interleaved entries of several docks can be told apart.
    // Changes no locale; target must outlive the view.
    CLogger(CLogger& target, const std::string& tag);
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Opens (appending) the file named for today's local date. The folder Logs is never made.
    // Only a regular file is appended to: a link, FIFO or device planted under the day's name
    // is refused, so the log never writes into another file.
    // A view opens nothing: it tells whether its target's file is open.
    // The folder too must be the user's own: a Logs that is a link, belongs to another user or
    // may be written by other users means no log (OpenProblem says which); a missing Logs
    // means no log, silently, as always.
    bool Open();
    // Why the last Open refused a Logs folder that is there ("Logs is a symbolic link", ...);
    // empty when it opened or Logs is missing.
    const std::string& OpenProblem() const { return openProblem_; }

    // "[tag] ": what a view puts before each message ("" for a logger of its own).
    const std::string& MessagePrefix() const { return prefix_; }

    // One entry. message is UTF-8; characters the locale's codeset (Windows: the ANSI code
    // page) cannot hold become '?'.
    void Log(const std::string& message, const char* functionName, const char* sourceFile);

    // "log-2024-3-7.log": the file name for a local date (no leading zeros).
    static std::string FileNameFor(const std::tm& local);

    // The whole line of one entry without its line end (CR LF in the file).
    static std::string FormatEntry(const std::tm& local, const std::string& message,
                                   const char* functionName, const char* sourceFile);

    // The process locale that the constructor replaced.
    const std::locale& PreviousLocale() const { return previous_; }

    // The locale whose codeset the file is written in.
    const std::locale& FileLocale() const { return codeset_; }

    // message converted from UTF-8 to the codeset of loc; what it cannot hold becomes '?'.
    static std::string ToCodeset(const std::string& message, const std::locale& loc);

#ifdef _WIN32
    // Windows writes the file in the system's ANSI code page (codePage 0), as the Windows
    // programs of this kind do: message converted from UTF-8 to codePage, without best-fit
    // substitutes; what it cannot hold becomes '?'.
    static std::string ToCodePage(const std::string& message, unsigned codePage);
#endif

private:
    std::locale previous_;
    std::FILE* file_ = nullptr;
    std::string openProblem_;
    std::mutex mutex_;
    std::locale codeset_;
    LocalTimeSource now_;
    CLogger* target_ = nullptr;  // set for a view
    std::string prefix_;
};

}  // namespace velkor

// The caller's function name and its source path (relative to the project root).
#define VELKOR_LOG(logger, message) (logger).Log((message), __func__, __FILE__)
// The same under a function name that is not the caller's own.
#define VELKOR_LOG_AS(logger, functionName, message) \
    (logger).Log((message), (functionName), __FILE__)
