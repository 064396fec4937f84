#pragma once
// A fresh temporary folder that the test runs in (the log and the settings file are found
// relative to the working directory), removed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "velkor/log/logger.hpp"

namespace velkor::testing {

// The bytes the daily log holds for a UTF-8 text: the text itself on Linux (a UTF-8 locale),
// the system's ANSI code page on Windows.
inline std::string Logged(const std::string& utf8) {
#ifdef _WIN32
    return velkor::CLogger::ToCodePage(utf8, GetACP());
#else
    return utf8;
#endif
}

// A new folder "<prefix>-XXXXXX" in the temporary folder, made only by us.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if it is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
    throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
#endif
}

// A program path and its arguments as the shell (sh, or cmd.exe on Windows) takes one word.
inline std::string ShellWord(const std::string& word) {
#ifdef _WIN32
    return "\"" + word + "\"";
#else
    return "'" + word + "'";
#endif
}

// Runs a command line through the shell and returns its exit code.
inline int RunShell(const std::string& command) {
#ifdef _WIN32
    // cmd /c drops the line's first and last quote: one more pair keeps the words' own.
    return std::system(("\"" + command + "\"").c_str());
#else
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class ScopedTempCwd {
public:
    ScopedTempCwd() : old_(std::filesystem::current_path()) {
        dir_ = MakeTempDir("velkor-test");
        std::filesystem::current_path(dir_);
    }
    ~ScopedTempCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedTempCwd(const ScopedTempCwd&) = delete;
    ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return text;
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
// The docks' locks of this test only, while it lives: their names carry a scope of the test's
// own (VELKOR_LOCK_SCOPE), so that tests running side by side never meet, whatever their docks
// are called.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::string scope =
            "test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(now);
        _putenv_s("VELKOR_LOCK_SCOPE", scope.c_str());
    }
    ~ScopedRuntimeDir() { _putenv_s("VELKOR_LOCK_SCOPE", ""); }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;
};
#else
// A runtime folder of the test's own ($XDG_RUNTIME_DIR) while it lives: the docks' locks of
// tests running side by side never meet, whatever their docks are called.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir() : dir_(MakeTempDir("velkor-run")) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~ScopedRuntimeDir() {
        if (had_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool had_ = false;
    std::string old_;
};

// A FIFO for a test of "never waits on it": should the code under test open it for reading and
// wait for a writer, the guard opens it for writing after a grace period (and closes it, so
// a read sees its end) and the test fails instead of hanging.
class FifoGuard {
public:
    explicit FifoGuard(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        thread_ = std::thread([this] {
            for (int i = 0; i < 1000 && !done_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    waited_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoGuard() { Release(); }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // Ends the guard; true when something waited on the FIFO.
    bool Release() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return waited_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::atomic<bool> waited_{false};
    std::thread thread_;
};
#endif

}  // namespace velkor::testing
