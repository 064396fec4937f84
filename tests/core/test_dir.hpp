#pragma once
// A fresh temporary folder that the test runs in (the log and the settings file are found
// relative to the working directory), removed afterwards.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velkor::testing {

// A new folder "<prefix>-XXXXXX" in the temporary folder, made only by us.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if it is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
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

}  // namespace velkor::testing
