/*
 * Appends time-stamped entries to a file in the Logs folder named after the day, converting UTF-8
 * messages to the user's codeset or, on Windows, to the ANSI code page. Open has to succeed before
 * Log writes anything; until then entries are dropped. The day is taken when Open runs, so entries
 * after midnight go to the same file until Open is called again. A logger made from another one
 * with a tag has no file of its own and passes its entries to that target, whose mutex guards the
 * file.
 */
#include "velkor/log/logger.hpp"

#include "velkor/base/user_locale.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cwchar>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velkor {
namespace {

// The described program writes this number where a line number would be expected; every entry
// of every caller carries it.
constexpr int kEntryNumber = 109;

// These variants fill the caller's struct instead of one shared by all threads; note that their
// argument orders differ.
std::tm LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

// Right-aligned in a field of width; longer text is written whole.
void AppendRight(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out.append(text);
}

// Decodes one UTF-8 sequence at s[i]; returns false (consuming one byte) when it is malformed.
bool DecodeUtf8(const std::string& s, std::size_t& i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07u, min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // The index i + extra is that of the last byte needed. A sequence cut off by the end of the
    // text is refused here, before the loop could read past it.
    if (i + extra >= s.size()) {
        ++i;
        return false;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC.
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: C3 41 yields '?' and then 'A'.
            ++i;
            return false;
        }
        cp = (cp << 6) | (c & 0x3Fu);
    }
    i += extra + 1;
    // Refuses overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, below its
    // minimum of 0x80. The index has already passed the whole sequence, so such a form gives a
    // single '?'.
    return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace

CLogger::CLogger() : CLogger(LocalTimeSource{}) {}

CLogger::CLogger(LocalTimeSource now)
    : previous_(), codeset_(UserDefaultLocale()), now_(std::move(now)) {
    // An empty time source, as the default constructor may pass, means the system's local time, so
    // now_ can be called without a check.
    if (!now_)
        now_ = LocalNow;
    // Process-wide, for the C runtime's conversions and for streams made later.
    previous_ = std::locale::global(codeset_);
}

// The target is kept by address and must outlive this logger. Tags nest from the outside in: a
// logger tagged b on one tagged a writes "[a] [b] " before the message.
CLogger::CLogger(CLogger& target, const std::string& tag)
    : previous_(target.previous_),
      codeset_(target.codeset_),
      now_(target.now_),
      target_(&target),
      prefix_("[" + tag + "] ") {}

CLogger::~CLogger() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != nullptr)
        std::fclose(file_);
}

// tm_year counts from 1900 and tm_mon from 0, and nothing is zero-padded: 100, 0 and 5 give
// log-2000-1-5.log.
std::string CLogger::FileNameFor(const std::tm& local) {
    return "log-" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
           "-" + std::to_string(local.tm_mday) + ".log";
}

// May be called again to move on to a new day's file. The old file is closed first, so if the new
// one cannot be opened, Log drops entries. A tagged logger opens nothing and only reports whether
// its target can write.
bool CLogger::Open() {
    if (target_ != nullptr) {
        std::lock_guard<std::mutex> lock(target_->mutex_);
        return target_->file_ != nullptr && std::ferror(target_->file_) == 0;
    }
    const std::string path = "Logs/" + FileNameFor(now_());
    std::lock_guard<std::mutex> lock(mutex_);
    openProblem_.clear();
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Binary: the line end is written as CR LF by Log itself.
#ifdef _WIN32
    file_ = std::fopen(path.c_str(), "ab");
#else
    // The folder through one descriptor, checked, and the day's file opened inside it: neither
    // can be swapped for a link between the check and the open.
    const int dir = ::open("Logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Explains only a link or a non-folder; a missing Logs folder is not created and leaves
        // openProblem_ empty.
        struct stat what {};
        if (::lstat("Logs", &what) == 0 && !S_ISDIR(what.st_mode))
            openProblem_ =
                S_ISLNK(what.st_mode) ? "Logs is a symbolic link" : "Logs is not a folder";
        return false;
    }
    struct stat folder {};
    if (::fstat(dir, &folder) != 0 || folder.st_uid != ::geteuid()) {
        openProblem_ = "Logs belongs to another user";
    } else if ((folder.st_mode & S_IWOTH) != 0) {
        openProblem_ = "Logs may be written by other users";
    }
    if (!openProblem_.empty()) {
        ::close(dir);
        return false;
    }
    // Skipping the 5 characters of "Logs/" leaves a name that is looked up inside the checked
    // folder. O_NONBLOCK keeps the open from hanging on a FIFO without a reader, and O_APPEND puts
    // each write at the file's end.
    const int fd = ::openat(
        dir, path.c_str() + 5,
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    ::close(dir);
    if (fd < 0)
        return false;
    struct stat st {};
    // The order matters: fdopen runs only for a regular file, and until it succeeds the descriptor
    // must be closed here. Afterwards fclose closes both.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (file_ = ::fdopen(fd, "ab")) == nullptr) {
        ::close(fd);
        return false;
    }
#endif
    return file_ != nullptr;
}

// Converts one character at a time, so a malformed or unrepresentable one costs a '?' and not the
// rest of the message.
std::string CLogger::ToCodeset(const std::string& message, const std::locale& loc) {
    using Cvt = std::codecvt<wchar_t, char, std::mbstate_t>;
    const Cvt& cvt = std::use_facet<Cvt>(loc);
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        char32_t cp = 0;
        if (!DecodeUtf8(message, i, cp)) {
            out.push_back('?');
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        const wchar_t wc = static_cast<wchar_t>(cp);
        const wchar_t* from_next = nullptr;
        char buf[16];
        char* to_next = nullptr;
        // A fresh state for each character keeps a failed conversion from affecting the next.
        std::mbstate_t state{};
        const auto r = cvt.out(state, &wc, &wc + 1, from_next, buf, buf + sizeof buf, to_next);
        if (r == Cvt::ok && from_next == &wc + 1)
            out.append(buf, static_cast<std::size_t>(to_next - buf));
        else
            out.push_back('?');
    }
    return out;
}

#ifdef _WIN32
// Code page 0 selects the system's ANSI code page.
std::string CLogger::ToCodePage(const std::string& message, unsigned codePage) {
    const UINT cp = codePage == 0 ? GetACP() : codePage;
    // UTF-8 takes neither flags nor a default character.
    const bool utf8 = cp == CP_UTF8;
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(message, i, c)) {
            out.push_back('?');
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        wchar_t units[2] = {};
        int count = 1;
        // Beyond U+FFFF a UTF-16 surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which
        // gives D83D and DE00. Both units must go into one call, since neither converts alone.
        if (c >= 0x10000) {
            c -= 0x10000;
            units[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
            units[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<wchar_t>(c);
        }
        char bytes[16];
        BOOL usedDefault = FALSE;
        // Without best-fit matching, a character the code page lacks sets usedDefault instead of
        // turning into a similar one.
        const int n =
            WideCharToMultiByte(cp, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                sizeof bytes, utf8 ? nullptr : "?", utf8 ? nullptr : &usedDefault);
        if (n <= 0 || usedDefault)
            out.push_back('?');
        else
            out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
}
#endif

// The fixed fields take 1 + 20 + 5 + 22 + 4 + 37 + 2 = 91 characters, so messages line up unless a
// file or function name exceeds its field. The 96 reserved cover that prefix and the line end
// added by Log.
std::string CLogger::FormatEntry(const std::tm& local, const std::string& message,
                                 const char* functionName, const char* sourceFile) {
    char stamp[30] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line;
    line.reserve(96 + message.size());
    line.push_back('[');
    line.append(stamp);
    AppendRight(line, "Info", 5);
    AppendRight(line, sourceFile ? sourceFile : "", 22);
    AppendRight(line, std::to_string(kEntryNumber), 4);
    AppendRight(line, functionName ? functionName : "", 37);
    line.append("] ");
    line.append(message);
    return line;
}

void CLogger::Log(const std::string& message, const char* functionName, const char* sourceFile) {
    if (target_ != nullptr) {
        // The tag is added before conversion, so it goes through the target's codeset together
        // with the message.
        target_->Log(prefix_ + message, functionName, sourceFile);
        return;
    }
    // Converted outside the lock; the lock covers the time stamp, the line and the flush.
#ifdef _WIN32
    const std::string text = ToCodePage(message, 0);
#else
    const std::string text = ToCodeset(message, codeset_);
#endif
    const std::string fn = functionName ? functionName : "";
    const std::string src = sourceFile ? sourceFile : "";
    std::lock_guard<std::mutex> lock(mutex_);
    // The stream's error flag stays set until Open replaces the stream.
    if (file_ == nullptr || std::ferror(file_) != 0)
        return;  // a failed write drops the rest of the run's entries
    // The clock is read under the lock, so threads write their entries in the order in which they
    // took their stamps.
    std::string line = FormatEntry(now_(), text, fn.c_str(), src.c_str());
    line.append("\r\n");
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing hands each entry to the system at once, so it is not lost from the stream's buffer
    // if the program crashes later.
    std::fflush(file_);
}

}  // namespace velkor
