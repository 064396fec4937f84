#pragma once
// The subcommands of velkorctl. Each lives in its own cmd_<name>.cpp with a Register function
// that main.cpp calls; a command's callback stores its exit code with SetExitCode.
#include <CLI/CLI.hpp>

#include <string>

namespace velkorctl {

// Exit codes; documented in --help (kExitCodesHelp). Add new ones here.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInvalidImage = 1;  // the image was read but refused by its check
inline constexpr int kExitUsage = 2;         // bad command line
inline constexpr int kExitNoImage = 3;       // the image could not be loaded

inline constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  success (image-info: the image is valid)\n"
    "  1  the image is refused by its check (the reasons are listed)\n"
    "  2  bad command line\n"
    "  3  the image cannot be loaded (missing, empty or unreadable file; no embedded image)\n";

void SetExitCode(int code);
int ExitCode();

// Prints "velkorctl: <reason>" as one line on stderr.
void PrintError(const std::string& reason);

void RegisterImageInfo(CLI::App& app);

}  // namespace velkorctl
